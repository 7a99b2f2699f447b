// The narration request's parsers: each argument accepted whole or refused
// whole, numbers as integers or floats, colours by name or hexadecimal.
#include "video/video_narrator_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexa::VideoNarratorCoordinator {
namespace {

// Throws on malformed JSON, so a broken literal fails the test instead of passing for a refused
// argument.
json parse(const char* text) { return json::parse(text); }

// Checks the order and content of one mixed script in full, then only acceptance and line count
// for the smaller cases.
TEST(NarrationScriptTest, ScriptLinesAreCheckedTrimmedAndSortedStably) {
  // The line at t 5 is written first and must come out last. The other two share a time, one
  // written 1 and the other 1.0, so only a stable sort is sure to keep them in order.
  json script = parse(R"([
      {"text": "  Five\n", "t": 5},
      {"text": "One first", "t": 1, "emphasize": [{"phrase": "One"}, {"phrase": "  "}, {"phrase": "first", "color": "Red"}]},
      {"text": "One second", "t": 1.0, "emphasize": "loud"}])");
  auto lines = parseScript(&script);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  // The blank phrase is gone, "One" has taken the default colour, and "Red" keeps its capital
  // because the script parser does not resolve colours.
  EXPECT_EQ((*lines)[0], (ScriptLine{1, "One first", {{"One", "#fbbf24"}, {"first", "Red"}}}));
  // An emphasis that is a text, not an array, leaves the line with none instead of refusing the
  // script.
  EXPECT_EQ((*lines)[1], (ScriptLine{1, "One second", {}}));
  EXPECT_EQ((*lines)[2], (ScriptLine{5, "Five", {}}));

  struct Case {
    const char* name;
    const char* script;  // nullptr: absent
    // The expected number of lines, or nullopt for a refusal, so an empty but accepted script (0)
    // stays distinct from a refused one.
    std::optional<size_t> lines;
  } cases[] = {
      {"absent", nullptr, std::nullopt},
      {"empty array", "[]", 0},
      {"integer and float alike", R"([{"text": "a", "t": 2}, {"text": "b", "t": 2.0}])", 2},
      {"t as text", R"([{"text": "a", "t": "2"}])", std::nullopt},
      {"blank text", R"([{"text": "ok", "t": 0}, {"text": " \n\t", "t": 1}])", std::nullopt},
      {"negative t", R"([{"text": "a", "t": -0.5}])", std::nullopt},
      {"missing t", R"([{"text": "a"}])", std::nullopt},
      {"not objects", R"([{"text": "a", "t": 1}, 3])", std::nullopt},
      {"an object", R"({"text": "a", "t": 1})", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<json> value;
    if (c.script) value = parse(c.script);
    // An absent argument is a null pointer, not a JSON null value.
    auto parsed = parseScript(value ? &*value : nullptr);
    EXPECT_EQ(parsed.has_value(), c.lines.has_value()) << c.name;
    // EXPECT_EQ above does not stop the test, so both optionals are checked before they are
    // dereferenced.
    if (parsed && c.lines) {
      EXPECT_EQ(parsed->size(), *c.lines) << c.name;
    }
  }
}

// A bad time window or text refuses the whole list, even after a good entry, whereas a bad colour
// costs nothing but the colour.
TEST(NarrationScriptTest, AnnotationsRejectAllOnOneBadWindowAndFallBackToYellow) {
  // Written out because the parser's own constants are local to its source file. The orange is
  // what "#FF8000" decodes to, not the named system orange.
  const QColor yellow(255, 204, 0), teal(48, 176, 199), orange(0xff, 0x80, 0x00);
  struct Case {
    const char* name;
    const char* annotations;  // nullptr: absent
    // One colour for each annotation, in request order: the entry starting at 3 stays ahead of the
    // one starting at 0, which shows that annotations are not sorted.
    std::optional<std::vector<QColor>> colors;
  } cases[] = {
      {"absent", nullptr, std::vector<QColor>{}},
      {"default yellow", R"([{"text": "Save", "t_start": 1, "t_end": 2}])", std::vector{yellow}},
      {"Teal lower-cased", R"([{"text": "Save", "t_start": 1, "t_end": 2, "color": "Teal"}])", std::vector{teal}},
      {"purple unknown", R"([{"text": "Save", "t_start": 1, "t_end": 2, "color": "purple"}])", std::vector{yellow}},
      {"hex kept in order", R"([{"text": "B", "t_start": 3, "t_end": 4, "color": "#FF8000"},
                                {"text": "A", "t_start": 0, "t_end": 1}])",
       std::vector{orange, yellow}},
      {"equal window", R"([{"text": "ok", "t_start": 0, "t_end": 1}, {"text": "Save", "t_start": 2, "t_end": 2}])",
       std::nullopt},
      {"negative start", R"([{"text": "Save", "t_start": -1, "t_end": 2}])", std::nullopt},
      {"blank text", R"([{"text": "  ", "t_start": 0, "t_end": 2}])", std::nullopt},
      {"start as text", R"([{"text": "Save", "t_start": "0", "t_end": 2}])", std::nullopt},
      {"not an array", R"("Save")", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<json> value;
    if (c.annotations) value = parse(c.annotations);
    auto parsed = parseAnnotations(value ? &*value : nullptr);
    // ASSERT, since the lines below dereference the expected colours whenever parsing succeeded.
    ASSERT_EQ(parsed.has_value(), c.colors.has_value()) << c.name;
    if (!parsed) continue;
    ASSERT_EQ(parsed->size(), c.colors->size()) << c.name;
    for (size_t i = 0; i < parsed->size(); ++i) EXPECT_EQ((*parsed)[i].color, (*c.colors)[i]) << c.name << " " << i;
  }
}

// A text of segments fails as a number at its first character and is then parsed as JSON. The text
// of an object parses as well, but is refused for not being an array. A boolean is neither number
// nor text, so it reaches the segment parser and is refused there.
TEST(NarrationScriptTest, SpeedIsAConstantOrSegmentsEvenWhenWrittenAsText) {
  struct Case {
    const char* name;
    const char* speed;  // nullptr: absent
    bool accepted;
    // Compared only for accepted cases, so the zeros in refused ones carry no meaning. Where
    // segments are given it stays at the default of 1.
    double constant;
    std::vector<SpeedSegment> segments;
  } cases[] = {
      {"absent", nullptr, true, 1.0, {}},
      {"float", "1.5", true, 1.5, {}},
      {"integer", "2", true, 2.0, {}},
      {"text number", R"("1.5")", true, 1.5, {}},
      {"text infinity", R"("inf")", true, std::numeric_limits<double>::infinity(), {}},
      {"text of segments", R"("[{\"t_start\": 0, \"t_end\": 2, \"value\": 3}]")", true, 1.0, {{0, 2, 3}}},
      {"segments out of order kept", R"([{"t_start": 5, "t_end": 6, "value": 0.5}, {"t_start": 0, "t_end": 1, "value": 2}])",
       true, 1.0, {{5, 6, 0.5}, {0, 1, 2}}},
      {"empty segments", "[]", true, 1.0, {}},
      {"a word", R"("fast")", false, 0, {}},
      {"text of a number's JSON object", R"("{\"value\": 2}")", false, 0, {}},
      {"value zero", R"([{"t_start": 0, "t_end": 2, "value": 0}])", false, 0, {}},
      {"end before start", R"([{"t_start": 3, "t_end": 2, "value": 2}])", false, 0, {}},
      {"value as text", R"([{"t_start": 0, "t_end": 2, "value": "2"}])", false, 0, {}},
      {"a boolean", "true", false, 0, {}},
  };
  for (const auto& c : cases) {
    std::optional<json> value;
    if (c.speed) value = parse(c.speed);
    auto parsed = parseSpeed(value ? &*value : nullptr);
    ASSERT_EQ(parsed.has_value(), c.accepted) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->constant, c.constant) << c.name;
    EXPECT_EQ(parsed->segments, c.segments) << c.name;
  }
  // NaN stands apart from the table because it is unequal even to itself, so EXPECT_EQ could not
  // confirm it. The value is a JSON text, as JSON has no NaN number.
  json nan = "nan";
  auto parsed = parseSpeed(&nan);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(std::isnan(parsed->constant));
}

// The pauses at equal times have durations 2 and 1 and must stay that way round, so the duration
// takes no part in the sort. A zero duration in the second entry also discards the good first one.
TEST(NarrationScriptTest, PausesAreSortedAndRefusedWhole) {
  struct Case {
    const char* name;
    const char* pauses;  // nullptr: absent
    std::optional<std::vector<Pause>> parsed;
  } cases[] = {
      {"absent", nullptr, std::vector<Pause>{}},
      {"sorted", R"([{"t": 8, "duration": 1}, {"t": 3, "duration": 2.5}])", std::vector<Pause>{{3, 2.5}, {8, 1}}},
      {"equal times keep order", R"([{"t": 3, "duration": 2}, {"t": 3, "duration": 1}])",
       std::vector<Pause>{{3, 2}, {3, 1}}},
      {"zero duration", R"([{"t": 3, "duration": 1}, {"t": 8, "duration": 0}])", std::nullopt},
      {"negative t", R"([{"t": -3, "duration": 1}])", std::nullopt},
      {"duration as text", R"([{"t": 3, "duration": "1"}])", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<json> value;
    if (c.pauses) value = parse(c.pauses);
    // Comparing the optionals covers both outcomes at once: two empty ones are equal, and an empty
    // optional differs from an empty list.
    EXPECT_EQ(parsePauses(value ? &*value : nullptr), c.parsed) << c.name;
  }
}

// "Red" is refused because lower-casing is left to the caller. "ff8000" shows that the mark is
// optional, and "#FF80G0" has the right length but a character that is no hexadecimal digit.
TEST(NarrationScriptTest, ColourNamesMatchExactlyAndHexNeedsSixDigits) {
  struct Case {
    const char* name;
    std::optional<QColor> color;
  } cases[] = {
      {"red", QColor(255, 59, 48)},      {"yellow", QColor(255, 204, 0)},  {"green", QColor(52, 199, 89)},
      {"blue", QColor(0, 122, 255)},     {"orange", QColor(255, 149, 0)},  {"pink", QColor(255, 45, 85)},
      {"magenta", QColor(255, 45, 85)},  {"teal", QColor(48, 176, 199)},   {"cyan", QColor(48, 176, 199)},
      {"white", QColor(255, 255, 255)},  {"#FF8000", QColor(255, 128, 0)}, {"ff8000", QColor(255, 128, 0)},
      {"#fbbf24", QColor(251, 191, 36)}, {"Red", std::nullopt},            {"#FF80", std::nullopt},
      {"#FF80G0", std::nullopt},         {"##FF8000", std::nullopt},       {"purple", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(colorNamed(c.name), c.color) << c.name;
}

// The cases tell this rounding from halves-to-even: 4.0625 s is 4062.5 ms, which would then give
// 4.062, and 0.0025 s would give 0.002. The negative case must move away from zero, to -0.003.
TEST(NarrationScriptTest, MillisecondsRoundHalvesAwayFromZero) {
  struct Case {
    double seconds, rounded;
  } cases[] = {{1.2345, 1.235}, {0.0025, 0.003}, {4.0625, 4.063}, {12.3456789, 12.346}, {-0.0025, -0.003}};
  // Compared within a few units in the last place, as the result comes from a division by 1000.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(roundMillis(c.seconds), c.rounded) << c.seconds;
}

}  // namespace
}  // namespace vexa::VideoNarratorCoordinator
