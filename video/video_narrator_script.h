#pragma once
// A narration request as records: the script's lines with their emphasised
// phrases, underlines, freeze-frame pauses and speed changes, read from a
// tool call's JSON arguments. A parser answers nothing for an argument it
// cannot use, and one bad element spoils the whole argument; the tool
// handler words the error.
#include <QColor>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "video/asset.h"
#include "video/media_time.h"

namespace vexa::VideoNarratorCoordinator {

inline constexpr const char* kDefaultEmphasisColor = "#fbbf24";

struct Emphasis {
  std::string phrase;  // trimmed, never empty
  std::string color;   // as the request wrote it
  friend bool operator==(const Emphasis&, const Emphasis&) = default;
};

struct ScriptLine {
  double t = 0;      // where the line's speech starts on the composed video
  std::string text;  // trimmed, never empty
  std::vector<Emphasis> emphasize;
  friend bool operator==(const ScriptLine&, const ScriptLine&) = default;
};

struct Annotation {
  double tStart = 0;
  double tEnd = 0;
  std::string text;  // the on-screen text to underline, trimmed
  QColor color;
};

struct Pause {
  double t = 0;  // on the sped-up timeline, before any pause is inserted
  double duration = 0;
  friend bool operator==(const Pause&, const Pause&) = default;
};

struct SpeedSegment {
  double start = 0;  // source seconds
  double end = 0;
  double value = 1;  // 2 plays twice as fast
  friend bool operator==(const SpeedSegment&, const SpeedSegment&) = default;
};

struct Speed {
  double constant = 1.0;
  std::vector<SpeedSegment> segments;
};

// One synthesised line, staged for the composition.
struct Clip {
  MediaTime t;  // the line's anchor
  Asset asset;
  std::filesystem::path audioURL;
  MediaTime duration;
  std::string text;
  int lineIndex = 0;  // in the sorted script
  ScriptLine line;
};

// Each parser takes the argument's value, null when the request lacks it.
std::optional<std::vector<ScriptLine>> parseScript(const json* value);
std::optional<std::vector<Annotation>> parseAnnotations(const json* value);
std::optional<Speed> parseSpeed(const json* value);
std::optional<std::vector<Pause>> parsePauses(const json* value);

// The colour words (case as written), or "#" and six hexadecimal digits.
std::optional<QColor> colorNamed(std::string_view name);

// Rounded to milliseconds, halves away from zero.
double roundMillis(double seconds);

}  // namespace vexa::VideoNarratorCoordinator
