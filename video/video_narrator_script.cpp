/*
 * Turns the JSON arguments of a narration request into checked records. Lines, annotations and
 * pauses are read alike: the value must be an array of objects, each entry's fields go through
 * small shared helpers, and the first unusable entry ends the parse with nothing. Speed takes more
 * forms: a number, a text holding one, or segments given directly or as JSON text. Lines and
 * pauses come back ordered by time, while annotations and speed segments keep the order of the
 * request.
 */
#include "video/video_narrator_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/json_fields.h"
#include "base/text.h"

namespace vexa::VideoNarratorCoordinator {
namespace {

// The system colours, fixed where no desktop supplies its own.
const QColor kSystemRed(255, 59, 48);
const QColor kSystemYellow(255, 204, 0);
const QColor kSystemGreen(52, 199, 89);
const QColor kSystemBlue(0, 122, 255);
const QColor kSystemOrange(255, 149, 0);
const QColor kSystemPink(255, 45, 85);
const QColor kSystemTeal(48, 176, 199);

// Null fails here, so callers that accept an absent argument test for it first. An empty array
// passes, because all_of holds for no elements.
bool isArrayOfObjects(const json* value) {
  return value && value->is_array() &&
         std::all_of(value->begin(), value->end(), [](const json& element) { return element.is_object(); });
}

// Trimmed of white space and line breaks; nothing when not a text or empty.
std::optional<std::string> trimmedText(const json& object, std::string_view key) {
  auto text = base::textField(object, key);
  if (!text) return std::nullopt;
  auto trimmed = base::trimmedUnicodeWhiteSpace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An integer or a floating-point JSON number; a number written as text is not one.
std::optional<double> finiteNumber(const json& object, std::string_view key) {
  auto number = base::numberField(object, key);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// Lenient, unlike the parsers below: a value that is no array of objects gives no emphasis, and an
// entry with a missing or blank phrase is dropped, so the line itself survives.
std::vector<Emphasis> readEmphasis(const json& line) {
  const json* value = base::anyField(line, "emphasize");
  std::vector<Emphasis> emphasis;
  if (!isArrayOfObjects(value)) return emphasis;
  for (const auto& entry : *value) {
    auto phrase = trimmedText(entry, "phrase");
    if (!phrase) continue;
    emphasis.push_back({std::move(*phrase), base::textField(entry, "color").value_or(kDefaultEmphasisColor)});
  }
  return emphasis;
}

// The whole text as a floating-point number, NaN and infinity included.
std::optional<double> floatingPointText(const std::string& text) {
  // strtod would skip leading white space, so " 1.5" has to be turned away here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  // Parsing must reach the last character: "1.5x" stops after three of four and is refused.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

std::optional<Speed> parseSpeedSegments(const json& value) {
  if (!isArrayOfObjects(&value)) return std::nullopt;
  Speed speed;
  for (const auto& entry : value) {
    auto start = finiteNumber(entry, "t_start"), end = finiteNumber(entry, "t_end"), rate = finiteNumber(entry, "value");
    // Each segment is judged on its own; order and overlap between segments are not compared.
    if (!start || !end || !rate || *start < 0 || !(*start < *end) || !(*rate > 0)) return std::nullopt;
    speed.segments.push_back({*start, *end, *rate});
  }
  return speed;
}

// Entries with equal keys keep their order in the request. Keys must not be NaN, which has no
// place in a < ordering; finiteNumber keeps it out.
template <class T, class Key>
void sortStably(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

}  // namespace

// The script is the one argument that may not be absent: null is refused here, while the other
// parsers answer a default.
std::optional<std::vector<ScriptLine>> parseScript(const json* value) {
  if (!isArrayOfObjects(value)) return std::nullopt;
  std::vector<ScriptLine> lines;
  for (const auto& entry : *value) {
    auto text = trimmedText(entry, "text");
    if (!text) return std::nullopt;
    auto t = finiteNumber(entry, "t");
    if (!t || *t < 0) return std::nullopt;
    lines.push_back({*t, std::move(*text), readEmphasis(entry)});
  }
  sortStably(lines, [](const ScriptLine& line) { return line.t; });
  return lines;
}

std::optional<std::vector<Annotation>> parseAnnotations(const json* value) {
  if (!value) return std::vector<Annotation>{};
  if (!isArrayOfObjects(value)) return std::nullopt;
  std::vector<Annotation> annotations;
  for (const auto& entry : *value) {
    auto text = trimmedText(entry, "text");
    auto start = finiteNumber(entry, "t_start"), end = finiteNumber(entry, "t_end");
    if (!text || !start || !end || *start < 0 || !(*start < *end)) return std::nullopt;
    // Lower-cased first because colorNamed compares exactly: "Teal" becomes "teal". An unknown
    // name falls back to yellow instead of spoiling the argument.
    auto name = base::unicodeLower(base::textField(entry, "color").value_or("yellow"));
    annotations.push_back({*start, *end, std::move(*text), colorNamed(name).value_or(kSystemYellow)});
  }
  return annotations;
}

std::optional<Speed> parseSpeed(const json* value) {
  if (!value) return Speed{};
  // The constant is passed on as given; only segment rates are required to be positive here.
  if (value->is_number()) return Speed{value->get<double>(), {}};
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // The number is tried first, so "inf" and "nan", which are not JSON, are still read.
    if (auto number = floatingPointText(text)) return Speed{*number, {}};
    auto parsed = base::parseJson(text);
    if (!parsed) return std::nullopt;
    return parseSpeedSegments(*parsed);
  }
  return parseSpeedSegments(*value);
}

std::optional<std::vector<Pause>> parsePauses(const json* value) {
  if (!value) return std::vector<Pause>{};
  if (!isArrayOfObjects(value)) return std::nullopt;
  std::vector<Pause> pauses;
  for (const auto& entry : *value) {
    auto t = finiteNumber(entry, "t"), duration = finiteNumber(entry, "duration");
    if (!t || !duration || *t < 0 || !(*duration > 0)) return std::nullopt;
    pauses.push_back({*t, *duration});
  }
  sortStably(pauses, [](const Pause& pause) { return pause.t; });
  return pauses;
}

std::optional<QColor> colorNamed(std::string_view name) {
  if (name == "red") return kSystemRed;
  if (name == "yellow") return kSystemYellow;
  if (name == "green") return kSystemGreen;
  if (name == "blue") return kSystemBlue;
  if (name == "orange") return kSystemOrange;
  if (name == "magenta" || name == "pink") return kSystemPink;
  if (name == "cyan" || name == "teal") return kSystemTeal;
  if (name == "white") return QColor(255, 255, 255);
  // One mark at most is removed: "##FF8000" keeps seven characters and fails the length test.
  if (name.starts_with('#')) name.remove_prefix(1);
  // The digits are checked beforehand because strtoul would also take a sign or a "0x" prefix, as
  // in "0x12ab", which has six characters too.
  if (name.size() != 6 || !std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  // For "ff8000" the shifts give 255, 128 and 0.
  auto rgb = std::strtoul(std::string(name).c_str(), nullptr, 16);
  return QColor(static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff), static_cast<int>(rgb & 0xff));
}

// 4.0625 becomes 4062.5, rounds to 4063 and returns as 4.063.
double roundMillis(double seconds) { return std::round(seconds * 1000) / 1000; }

}  // namespace vexa::VideoNarratorCoordinator
