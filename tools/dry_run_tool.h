#pragma once
// "dry_run": a walk-through recorded as a flow and handed back as a
// replayable script, with waits where a click or a navigation brought new
// page tools.
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa {
class CDPBridge;
class FlowRecorder;
class TTSManager;
}  // namespace vexa

namespace vexa::tools {

// The page tools an agent acts on, among the tool names of the bridge's last
// scan.
std::vector<std::string> actionablePageTools(CDPBridge& bridge);

// "dry_run" with "active" true begins recording on `recorder`, with false ends
// the recording and answers its script, spoken steps in `speech`'s default voice.
json dryRun(const json& arguments, FlowRecorder& recorder, TTSManager& speech);

// The script of recorded flow steps; "speak" entries without a voice get
// `defaultVoice`.
json dryRunScript(const json& steps, const std::string& defaultVoice);

}  // namespace vexa::tools
