#pragma once
// The edit list of one recorded demo segment: its file "narrative.json" in
// the segment folder, the checks an agent's narrative must pass, the output
// timing of its spans, and a first draft made from the segment's action log.
// A narrative stays a plain JSON object everywhere, so keys the format does
// not know travel through untouched.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vexa::Narrative {

std::filesystem::path fileURL(const std::filesystem::path& folder);

// Pretty-printed with sorted keys, replaced whole; never creates the folder
// and never validates.
Result<void> save(const json& narrative, const std::filesystem::path& folder);
// Nothing for a missing, unreadable or malformed file, or one that holds no object.
std::optional<json> load(const std::filesystem::path& folder);

// Nothing when valid, else the message of the first rule that fails, worded
// for the agent that has to mend it.
std::optional<std::string> validate(const json& narrative, std::optional<double> recordingDuration);

// The timeline of a "spans" array; total over any input, valid or not.
double spanOutputDuration(const json& span);
double outputDuration(const json& spans);
// Nothing when the source time falls inside a cut.
std::optional<double> mapSourceTime(const json& spans, double sourceTime);

struct SayLine {
  double t = 0;
  std::string text;
  bool operator==(const SayLine&) const = default;
};
std::vector<SayLine> sayLines(const json& spans);

// A suggested narrative from the rows of an action log, in any order.
json draftFromActionLog(const std::vector<json>& rows, double duration, double keepLength = 3.0);

}  // namespace vexa::Narrative
