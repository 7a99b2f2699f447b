/*
 * Exercises the parts of the narrative interface that read, check and time an edit list. One table
 * pins the exact message validate gives for a broken rule and the values at the edge of its
 * tolerances. A fixture with its own temporary folder covers save and load, including failures
 * that must leave the disk as it was. A second table checks output lengths and the mapping from
 * source time to output time, and a last test checks which spans are spoken.
 */
#include "video/narrative.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/file_util.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// An empty `duration` means the recording's length is unknown, so the end of the spans is not
// checked against it. An empty `message` means the narrative is valid.
struct ValidateCase {
  const char* name;
  const char* narrative;
  std::optional<double> duration;
  std::optional<std::string> message;
};

// Tolerances include their edges: a join may be 0.001 early or late, and the end may miss the
// recording by 0.5 either way, while 0.002 and 0.6 fail. For a speed factor the edge also counts
// as valid: 1.0005 is refused as a no-op but 1.001 and 0.999 pass. Decimals such as 0.001 have no
// exact binary form, so a plain comparison of differences could tip an edge case the wrong way.
// Times in messages keep a decimal point, so a 5 in the JSON reads 5.0.
const ValidateCase kValidateCases[] = {
    {"array in place of the object", R"([{"t":0,"to":1,"op":"keep"}])", {}, "narrative must be an object"},
    {"null", "null", {}, "narrative must be an object"},
    {"spans empty", R"({"spans":[]})", {}, "narrative.spans must be a non-empty array"},
    {"spans a text", R"({"spans":"x"})", {}, "narrative.spans must be a non-empty array"},
    {"spans missing", R"({"voice":"brian"})", {}, "narrative.spans must be a non-empty array"},
    {"a span that is no object", R"({"spans":[{"t":0,"to":1,"op":"keep"},3]})", {},
     "narrative.spans must be a non-empty array"},
    {"op missing", R"({"spans":[{"t":0,"to":1}]})", {}, "spans[0] missing 'op' (one of: keep, cut, speed, pause)"},
    {"t a text", R"({"spans":[{"t":"0","to":1,"op":"keep"}]})", {}, "spans[0] missing 't' (start time in seconds)"},
    {"to a Boolean", R"({"spans":[{"t":0,"to":true,"op":"keep"}]})", {}, "spans[0] missing 'to' (end time in seconds)"},
    {"integers everywhere", R"({"spans":[{"t":0,"to":12,"op":"keep"}]})", 12.0, std::nullopt},
    {"join within 0.001", R"({"spans":[{"t":0,"to":5,"op":"keep"},{"t":5.0005,"to":10,"op":"cut"}]})", {},
     std::nullopt},
    {"join exactly 0.001 late", R"({"spans":[{"t":0,"to":10,"op":"keep"},{"t":10.001,"to":12,"op":"cut"}]})", {},
     std::nullopt},
    {"join exactly 0.001 early", R"({"spans":[{"t":0,"to":5,"op":"keep"},{"t":4.999,"to":12,"op":"cut"}]})", {},
     std::nullopt},
    {"gap", R"({"spans":[{"t":0,"to":5,"op":"keep"},{"t":5.002,"to":10,"op":"cut"}]})", {},
     "spans must be contiguous; gap between t=5.0 and t=5.002 at spans[1]"},
    {"overlap", R"({"spans":[{"t":0,"to":5,"op":"keep"},{"t":4.5,"to":10,"op":"cut"}]})", {},
     "spans must be ordered and non-overlapping; spans[1] starts at t=4.5 but previous ended at t=5.0"},
    {"first span late", R"({"spans":[{"t":0.5,"to":5,"op":"keep"}]})", {}, "spans[0] must start at t=0; got t=0.5"},
    {"first span within 0.001", R"({"spans":[{"t":0.0004,"to":5,"op":"keep"}]})", {}, std::nullopt},
    {"first span exactly 0.001", R"({"spans":[{"t":0.001,"to":5,"op":"keep"}]})", {}, std::nullopt},
    {"zero-length pause", R"({"spans":[{"t":0,"to":3,"op":"keep"},{"t":3,"to":3,"op":"pause","duration":1.5}]})", {},
     std::nullopt},
    {"pause without duration", R"({"spans":[{"t":0,"to":3,"op":"keep"},{"t":3,"to":3,"op":"pause"}]})", {},
     "spans[1] op=pause requires 'duration' > 0 (seconds to hold the last frame)"},
    {"pause with duration 0", R"({"spans":[{"t":0,"to":3,"op":"pause","duration":0}]})", {},
     "spans[0] op=pause requires 'duration' > 0 (seconds to hold the last frame)"},
    {"pause backwards", R"({"spans":[{"t":0,"to":3,"op":"keep"},{"t":3,"to":2.5,"op":"pause","duration":1}]})", {},
     "spans[1] op=pause requires to >= t; got t=3.0, to=2.5"},
    {"zero-length keep", R"({"spans":[{"t":0,"to":2,"op":"keep"},{"t":2,"to":2,"op":"keep"}]})", {},
     "spans[1] has to=2.0 <= t=2.0; spans must have positive duration"},
    {"speed factor near 1", R"({"spans":[{"t":0,"to":2,"op":"speed","factor":1.0005}]})", {},
     "spans[0] op=speed factor=1 is a no-op; use op=keep instead"},
    {"speed factor exactly 0.001 above 1", R"({"spans":[{"t":0,"to":2,"op":"speed","factor":1.001}]})", {},
     std::nullopt},
    {"speed factor exactly 0.001 below 1", R"({"spans":[{"t":0,"to":2,"op":"speed","factor":0.999}]})", {},
     std::nullopt},
    {"speed factor 0", R"({"spans":[{"t":0,"to":2,"op":"speed","factor":0}]})", {},
     "spans[0] op=speed requires 'factor' > 0 (>1 = faster, <1 = slower)"},
    {"speed without factor", R"({"spans":[{"t":0,"to":2,"op":"speed"}]})", {},
     "spans[0] op=speed requires 'factor' > 0 (>1 = faster, <1 = slower)"},
    {"speed factor a Boolean", R"({"spans":[{"t":0,"to":2,"op":"speed","factor":true}]})", {},
     "spans[0] op=speed requires 'factor' > 0 (>1 = faster, <1 = slower)"},
    {"unknown op", R"({"spans":[{"t":0,"to":2,"op":"trim"}]})", {},
     "spans[0] op=\"trim\" is not recognized; use one of: keep, cut, speed, pause"},
    {"unknown op backwards: length first", R"({"spans":[{"t":2,"to":0,"op":"trim"}]})", {},
     "spans[0] has to=0.0 <= t=2.0; spans must have positive duration"},
    {"say of spaces", R"({"spans":[{"t":0,"to":2,"op":"keep","say":"  \n "}]})", {},
     "spans[0].say must be a non-empty string"},
    {"say a number", R"({"spans":[{"t":0,"to":2,"op":"keep","say":5}]})", {}, "spans[0].say must be a non-empty string"},
    {"say null", R"({"spans":[{"t":0,"to":2,"op":"keep","say":null}]})", {}, "spans[0].say must be a non-empty string"},
    {"say on a cut", R"({"spans":[{"t":0,"to":2,"op":"cut","say":""}]})", {}, std::nullopt},
    {"end 0.4 short", R"({"spans":[{"t":0,"to":9.6,"op":"keep"}]})", 10.0, std::nullopt},
    {"end exactly 0.5 short", R"({"spans":[{"t":0,"to":9.6,"op":"keep"}]})", 10.1, std::nullopt},
    {"end 0.6 short", R"({"spans":[{"t":0,"to":9.4,"op":"keep"}]})", 10.0,
     "spans cover [0, 9.4] but recording is 10.0s \u2014 extend the last span or add one to cover the tail"},
    {"end exactly 0.5 long", R"({"spans":[{"t":0,"to":10.5,"op":"keep"}]})", 10.0, std::nullopt},
    {"end 0.6 long", R"({"spans":[{"t":0,"to":10.6,"op":"keep"}]})", 10.0,
     "spans cover [0, 10.6] but recording is only 10.0s \u2014 trim the last span"},
    {"no duration, no end check", R"({"spans":[{"t":0,"to":10.6,"op":"keep"}]})", {}, std::nullopt},
    {"voice a number", R"({"spans":[{"t":0,"to":10,"op":"keep"}],"voice":7})", 10.0,
     "narrative.voice must be a string (TTS voice id)"},
    {"voice null", R"({"spans":[{"t":0,"to":10,"op":"keep"}],"voice":null})", {},
     "narrative.voice must be a string (TTS voice id)"},
    {"voice checked after the end", R"({"spans":[{"t":0,"to":3,"op":"keep"}],"voice":7})", 10.0,
     "spans cover [0, 3.0] but recording is 10.0s \u2014 extend the last span or add one to cover the tail"},
    {"hint keys ignored", R"({"_note":"x","intent":"y","spans":[{"t":0,"to":4,"op":"keep","say":"Hi","_from":"w"}]})",
     4.0, std::nullopt},
};

// Some cases break two rules at once to fix their order: a backwards span with an unknown op
// reports its length first, and a short end is reported before a bad voice. Changing the order in
// validate changes what the agent is told, even if the same narratives are refused.
TEST(NarrativeValidate, EachRuleAndBoundary) {
  for (const auto& c : kValidateCases) {
    // Both sides are optional, so one comparison covers the valid case and the exact wording of a
    // failure.
    EXPECT_EQ(Narrative::validate(json::parse(c.narrative), c.duration), c.message) << c.name;
  }
}

// GoogleTest builds a new fixture object for each test, so each gets a fresh folder and no file
// carries over from one test to the next.
class NarrativeFile : public ::testing::Test {
 protected:
  ~NarrativeFile() override {
    std::error_code ec;
    // The overload taking an error code is used because the other one throws on failure, and an
    // exception leaving a destructor would end the test program.
    fs::remove_all(dir, ec);
  }
  fs::path dir = *base::makeTempDir("vexa-narrative-");
  // The keys are written out of order, with `voice` first and `to` ahead of `t`, so sorted output
  // cannot simply echo the input. The keys `intent`, `_note` and `_from` show that hints survive a
  // save and a load.
  json narrative = json::parse(R"({"voice":"brian","intent":"show pricing","_note":"n",
      "spans":[{"to":1.5,"t":0,"op":"keep","say":"Open the page.","_from":"web.click"},{"t":1.5,"op":"cut","to":4}]})");
};

TEST_F(NarrativeFile, ASavedNarrativeReadsBackEqualPrettyWithSortedKeys) {
  // An assertion rather than an expectation, since the rest of the test reads the file this call
  // must have written.
  ASSERT_TRUE(Narrative::save(narrative, dir).ok());
  EXPECT_EQ(Narrative::fileURL(dir), dir / "narrative.json");
  EXPECT_EQ(Narrative::load(dir), narrative);
  std::string text = *base::readFile(dir / "narrative.json");
  // Thirty characters reach from the opening brace through the `_note` line to the key `intent`.
  // The underscore sorts before lower-case letters, so `_note` comes first.
  EXPECT_EQ(text.substr(0, 30), "{\n  \"_note\": \"n\",\n  \"intent\": ");
  // Span keys sit three levels deep, hence six blanks. The time 0 must come back as 0, not 0.0:
  // integers keep their form in the file.
  EXPECT_NE(text.find("      \"_from\": \"web.click\",\n      \"op\": \"keep\",\n      \"say\": \"Open the page.\",\n"
                      "      \"t\": 0,\n      \"to\": 1.5\n"),
            std::string::npos)
      << text;
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The folder must still be absent after the failed save, so a mistyped path cannot leave an empty
// segment behind. The error also has to carry some text, and loading from the same path gives
// nothing.
TEST_F(NarrativeFile, ASaveIntoAMissingFolderFailsAndCreatesNothing) {
  auto missing = dir / "gone";
  auto saved = Narrative::save(narrative, missing);
  EXPECT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(Narrative::load(missing), std::nullopt);
}

TEST_F(NarrativeFile, AFailedSaveLeavesTheEarlierFileByteForByte) {
  ASSERT_TRUE(Narrative::save(narrative, dir).ok());
  std::string before = *base::readFile(dir / "narrative.json");
  json unwritable = narrative;
  // The bad text sits in one value while the rest could be written, so a save that wrote straight
  // into the old file could leave it half replaced.
  unwritable["voice"] = std::string("\xff\xfe");  // not UTF-8: the serialiser refuses it
  EXPECT_FALSE(Narrative::save(unwritable, dir).ok());
  EXPECT_EQ(*base::readFile(dir / "narrative.json"), before);
  // One entry in the folder means the failed save left no temporary file beside the earlier
  // narrative.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Covers both ways to fail: content that is no JSON object, and a path that cannot be read as a
// file. The array and the text are well-formed JSON, so parsing alone does not decide it.
TEST_F(NarrativeFile, LoadTurnsEveryFailureIntoNothing) {
  struct Case {
    const char* name;
    const char* content;
  } cases[] = {{"not JSON", "{\"spans\": ["}, {"an array", "[1, 2]"}, {"a text", "\"x\""}, {"empty", ""}};
  for (const auto& c : cases) {
    // Written as raw text because save takes a JSON value and could not produce malformed content.
    ASSERT_TRUE(base::writeFileAtomically(dir / "narrative.json", c.content).ok());
    EXPECT_EQ(Narrative::load(dir), std::nullopt) << c.name;
  }
  // The file from the last case has to go first, as a folder cannot be created under a name
  // already taken.
  fs::remove(dir / "narrative.json");
  fs::create_directory(dir / "narrative.json");
  EXPECT_EQ(Narrative::load(dir), std::nullopt) << "a folder of that name";
}

// An empty `output` means the source time lies inside a cut and has no place in the result.
struct MapCase {
  double source;
  std::optional<double> output;
};

// With `maps` empty, only the total length is checked.
struct TimelineCase {
  const char* name;
  const char* spans;
  double total;
  std::vector<MapCase> maps;
};

// A span holds its start but not its end, except that the last one also holds its end. Source time
// 4 therefore belongs to the cut, and 10 still maps to 8. In the speed case 6 maps to 4 + (6 - 4)
// / 2 = 5. With the pause, 5 is past the first keep and the empty pause holds nothing, so 5 + 2 =
// 7 comes from the last keep. A factor of 0 is raised to 0.0001, making 3 seconds last 30000.
// Times after the last span map to the total, as 12 does to 8.
const TimelineCase kTimelineCases[] = {
    {"a cut in the middle",
     R"([{"t":0,"to":4,"op":"keep"},{"t":4,"to":6,"op":"cut"},{"t":6,"to":10,"op":"keep"}])",
     8,
     {{5, std::nullopt}, {6, 4}, {3, 3}, {10, 8}, {12, 8}, {4, std::nullopt}}},
    {"a speed span", R"([{"t":0,"to":4,"op":"keep"},{"t":4,"to":8,"op":"speed","factor":2},{"t":8,"to":10,"op":"keep"}])",
     8,
     {{6, 5}, {8, 6}}},
    {"a pause holds after its stretch",
     R"([{"t":0,"to":5,"op":"keep"},{"t":5,"to":5,"op":"pause","duration":2},{"t":5,"to":10,"op":"keep"}])",
     12,
     {{5, 7}, {4, 4}}},
    {"factor 0", R"([{"t":0,"to":3,"op":"speed","factor":0}])", 30000, {{1.5, 15000}}},
    {"no factor", R"([{"t":0,"to":3,"op":"speed"}])", 3, {{1.5, 1.5}}},
    {"backwards keep and speed count 0", R"([{"t":3,"to":1,"op":"keep"},{"t":3,"to":1,"op":"speed","factor":2}])", 0,
     {}},
    {"backwards pause lasts its hold", R"([{"t":3,"to":1,"op":"pause","duration":1.5}])", 1.5, {}},
    {"a gap before the first span", R"([{"t":1,"to":3,"op":"keep"}])", 2, {{0.5, 0}, {2, 1}}},
    {"the end of the only span counts inside it", R"([{"t":0,"to":4,"op":"keep"}])", 4, {{4, 4}}},
    {"a span without its times is passed over", R"([{"t":0,"op":"keep"},{"t":0,"to":2,"op":"keep"}])", 2, {{1, 1}}},
    {"no spans", "[]", 0, {{0, 0}, {7, 0}}},
    {"not an array", R"({"t":0})", 0, {{3, 0}}},
};

TEST(NarrativeTimeline, DurationsAndMappedTimes) {
  for (const auto& c : kTimelineCases) {
    json spans = json::parse(c.spans);
    EXPECT_DOUBLE_EQ(Narrative::outputDuration(spans), c.total) << c.name;
    for (const auto& m : c.maps) {
      auto mapped = Narrative::mapSourceTime(spans, m.source);
      // An assertion stops the test here, so the values below are compared only when both sides
      // agree on whether the time was cut.
      ASSERT_EQ(mapped.has_value(), m.output.has_value()) << c.name << " at " << m.source;
      if (mapped) {
        // Allows a few units in the last place, since dividing by a rate such as 0.0001 need not
        // give an exact result.
        EXPECT_DOUBLE_EQ(*mapped, *m.output) << c.name << " at " << m.source;
      }
    }
  }
  json speed = json::parse(R"([{"t":0,"to":4,"op":"keep"},{"t":4,"to":8,"op":"speed","factor":2}])");
  // Asks for one span by itself: its 4 seconds at factor 2 last 2, whatever comes before it.
  EXPECT_DOUBLE_EQ(Narrative::spanOutputDuration(speed[1]), 2);
}

// Two of the six spans count. The cut, the empty text, the time given as text and the span without
// `say` are passed over. The line of blanks stays, because sayLines tests only for emptiness
// whereas validate refuses blank text. The times returned are source times, not mapped to the
// output.
TEST(NarrativeTimeline, SpokenLinesAreKeepSpansWithText) {
  json spans = json::parse(R"([{"t":0,"to":1,"op":"keep","say":"Hello"},{"t":1,"to":2,"op":"cut","say":"cut line"},
      {"t":2,"to":3,"op":"keep","say":""},{"t":"3","to":4,"op":"keep","say":"text time"},
      {"t":4,"to":5,"op":"keep","say":"   "},{"t":5,"to":6,"op":"keep"}])");
  std::vector<Narrative::SayLine> expected = {{0, "Hello"}, {4, "   "}};
  EXPECT_EQ(Narrative::sayLines(spans), expected);
  EXPECT_TRUE(Narrative::sayLines(json::array()).empty());
}

}  // namespace
}  // namespace vexa
