#pragma once
// The "recording" actions that draft and save a demo segment's narrative, and
// the session end's save of a narrative into the segment it finishes.
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa::tools {

// "suggest_narrative": a draft from the segment's action log; writes nothing.
json suggestNarrative(const json& arguments);
// "set_narrative": the agent's narrative checked against the recording and
// saved into the segment folder, replacing any earlier one whole.
json setNarrative(const json& arguments);

// What a session end did with the call's "narrative": saved, or why not.
struct SessionNarrative {
  bool saved = false;
  std::optional<std::string> error;
  // "narrative_saved" or "narrative_error".
  void addTo(json& result) const;
};
// Nothing when the call carries no "narrative". The segment folder is the one
// the end finishes (none without an open demo); the duration is the stopped
// recording's.
std::optional<SessionNarrative> sessionNarrative(const json& arguments,
                                                 const std::optional<std::filesystem::path>& segmentDir,
                                                 std::optional<double> recordingDuration);

}  // namespace vexa::tools
