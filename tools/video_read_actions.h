#pragma once
// The "recording" actions that read a video back: "transcribe" (its speech as
// a narration script), "revoice", "suggest_cuts" and "read" (its screens as
// timed text). Each checks its arguments on the calling thread, then waits,
// with no time-out, for its task on the job pool.
#include <filesystem>
#include <functional>
#include <string>

#include "base/json.h"
#include "tools/recording_jobs.h"

namespace vexa {
class HumanGate;
class TTSManager;
}  // namespace vexa

namespace vexa::tools {

// The tasks the actions wait on, with the values the checks handed over.
struct VideoReadTasks {
  std::function<json(const std::filesystem::path& input, const std::string& locale)> transcribe;
  std::function<json(const std::filesystem::path& input, double leadPad, double tailPad, double minGap)> suggestCuts;
  std::function<json(const std::string& input, double fps)> read;
  std::function<json(const RevoiceRequest& request)> revoice;
  // The speech provider's default voice, asked only when the call names none.
  std::function<std::string()> defaultVoice;
};

// The real tasks: the platform's speech recogniser, the video reader, the
// narration, and the gate and the speech manager handed in.
VideoReadTasks videoReadTasks(HumanGate& gate, TTSManager& speech);

json transcribeAction(const json& arguments, const VideoReadTasks& tasks);
json suggestCutsAction(const json& arguments, const VideoReadTasks& tasks);
// A call with "approved" spends an approval of the gate's.
json revoiceAction(const json& arguments, const VideoReadTasks& tasks, HumanGate& gate);
json readAction(const json& arguments, const VideoReadTasks& tasks);

}  // namespace vexa::tools
