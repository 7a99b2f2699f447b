#pragma once
// The plan of a demo stitch: the bag's segments as "demo.json" lists them,
// each one's narrative loaded and checked, its spoken lines with whether the
// speech cache already holds them, the segments left out with the reason,
// and the counts that the approval preview shows before any speech is bought.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/json.h"

namespace vexa::tools {

inline constexpr const char* kDefaultStitchVoice = "brian";

struct StitchLine {
  double t = 0;  // seconds on the segment's recording
  std::string text;
  bool cached = false;
};

struct StitchPlannedSegment {
  std::string dirName;  // as "demo.json" lists it; the segment's label everywhere
  std::filesystem::path segURL;
  json narrative;
  json spans;
  std::string voice;
  std::optional<json> voiceSettings;
  std::vector<StitchLine> lines;
};

struct StitchPlan {
  std::filesystem::path bag;
  std::vector<StitchPlannedSegment> segments;
  std::vector<std::string> problems;  // one per segment left out, in order
  int narrationLines = 0;
  int cachedLines = 0;
  std::size_t totalChars = 0;

  int newLines() const { return narrationLines - cachedLines; }
  // "segments", "narration_lines", "cached", "new_tts", "total_chars", "lines".
  json preview() const;
  // What the person is asked to approve.
  std::string prompt() const;
};

// The plan of the bag at `bag` (nothing: neither "dir" nor an open demo), or
// the answer that ends the call: one of the two bag errors, or
// "no_narratives" when no segment could be planned.
Expected<StitchPlan, json> planStitch(const std::optional<std::filesystem::path>& bag);

}  // namespace vexa::tools
