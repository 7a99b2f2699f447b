// The timed word list: recognised times taken one to one, spread by
// characters when the counts differ, estimated when nothing was heard, and
// emphasis colours on every occurrence of a phrase.
#include "video/timed_word_list.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_speech_recognizer.h"
#include "platform/platform.h"

namespace vexa::VideoNarratorCoordinator {
namespace {

using namespace std::chrono_literals;
using platform::FakeSpeechRecognizer;

// The text is copied into c.text before it is moved into the line, so the order of these
// assignments matters.
Clip clip(int lineIndex, double t, double duration, std::string text, std::vector<Emphasis> emphasize = {}) {
  Clip c;
  c.t = MediaTime::fromSeconds(t);
  c.duration = MediaTime::fromSeconds(duration);
  c.audioURL = "/narration/line-" + std::to_string(lineIndex) + ".mp3";
  c.text = text;
  c.lineIndex = lineIndex;
  c.line = {t, std::move(text), std::move(emphasize)};
  return c;
}

// Runs one clip per case through the whole of buildWordTimings, so the expected times are already
// rounded to milliseconds. When the counts differ, the heard span of 0.2 to 2.0 s is shared by 18
// characters, 0.1 s each: "Open" gets 0.4 s and runs from 10.2 to 10.6.
TEST(TimedWordListTest, WordsTakeRecognisedTimesOrSpreadByCharacters) {
  struct Case {
    const char* name;
    Clip clip;
    // A heard word is given as start, duration and text, not start and end: {0.45, 0.45, "world"}
    // ends at 0.9, which is 5.9 in a clip that starts at 5.0.
    FakeSpeechRecognizer::Step recognition;
    json words;
    // Either 0 or 1, since each case has a single clip.
    int estimated;
  } cases[] = {
      {"counts match one to one", clip(2, 5.0, 1.0, "Hello, world!"),
       FakeSpeechRecognizer::final({{0.10, 0.30, "hello"}, {0.45, 0.45, "world"}}),
       json::parse(R"([{"t": "Hello,", "s": 5.1, "e": 5.4, "line": 2}, {"t": "world!", "s": 5.45, "e": 5.9, "line": 2}])"),
       0},
      {"counts differ: 4, 3, 8, 3 of 18 over 1.8 s", clip(0, 10.0, 2.5, "Open the Settings app"),
       FakeSpeechRecognizer::final({{0.2, 0.4, "open"}, {0.7, 0.5, "settings"}, {1.5, 0.5, "app"}}),
       json::parse(R"([{"t": "Open", "s": 10.2, "e": 10.6, "line": 0}, {"t": "the", "s": 10.6, "e": 10.9, "line": 0},
                       {"t": "Settings", "s": 10.9, "e": 11.7, "line": 0}, {"t": "app", "s": 11.7, "e": 12.0, "line": 0}])"),
       0},
      {"a zero span is a millisecond", clip(1, 0.0, 1.0, "two words"), FakeSpeechRecognizer::final({{1.0, 0.0, "two"}}),
       json::parse(R"([{"t": "two", "s": 1.0, "e": 1.0, "line": 1}, {"t": "words", "s": 1.0, "e": 1.001, "line": 1}])"),
       0},
      {"nothing heard is estimated", clip(3, 3.0, 1.2, "Click Save"),
       FakeSpeechRecognizer::failure("kAFAssistantErrorDomain", 1110, "No speech detected"),
       json::parse(R"([{"t": "Click", "s": 3.0, "e": 3.667, "line": 3}, {"t": "Save", "s": 3.667, "e": 4.2, "line": 3}])"),
       1},
      {"an empty list is estimated too", clip(4, 1.0, 1.0, "  Go\n now "), FakeSpeechRecognizer::final({}),
       json::parse(R"([{"t": "Go", "s": 1.0, "e": 1.4, "line": 4}, {"t": "now", "s": 1.4, "e": 2.0, "line": 4}])"), 1},
  };
  for (const auto& c : cases) {
    // A fresh recogniser for each case, so no script or recorded task carries over to the next.
    auto recognizer = std::make_shared<FakeSpeechRecognizer>();
    recognizer->scripts = {{c.recognition}};
    platform::ScopedBackend<platform::SpeechRecognizer> scoped(recognizer);
    // The short settle time replaces the default kSettleDelay.
    auto timings = buildWordTimings({c.clip}, 20ms);
    EXPECT_EQ(json(timings.words), c.words) << c.name;
    EXPECT_EQ(timings.estimatedLines, c.estimated) << c.name;
    // Shows that recognition was given this clip's audio path.
    EXPECT_EQ(recognizer->waitForTask()->url, c.clip.audioURL) << c.name;
  }
}

// A failed first clip must not stop the second or shift its times. "Open" and "Settings." have 4
// and 9 characters, so they meet at 4/13 of a second, 0.308. The full stop counts towards the
// share although it is trimmed for the match with "settings". "Red" comes out as the script wrote
// it.
TEST(TimedWordListTest, ClipsKeepTheirOrderAndEmphasisColoursTheEntries) {
  auto recognizer = std::make_shared<FakeSpeechRecognizer>();
  // One inner list for each clip, in the order the clips are recognised.
  recognizer->scripts = {{FakeSpeechRecognizer::failure("kAFAssistantErrorDomain", 1110, "No speech detected")},
                         {FakeSpeechRecognizer::final({{0.0, 0.5, "save"}})}};
  platform::ScopedBackend<platform::SpeechRecognizer> scoped(recognizer);
  auto timings = buildWordTimings(
      {clip(0, 0.0, 1.0, "Open Settings.", {{"settings", "#fbbf24"}}), clip(1, 2.0, 1.0, "Save", {{"save", "Red"}})},
      20ms);
  EXPECT_EQ(json(timings.words), json::parse(R"([
      {"t": "Open", "s": 0.0, "e": 0.308, "line": 0},
      {"t": "Settings.", "s": 0.308, "e": 1.0, "line": 0, "emphasize": "#fbbf24"},
      {"t": "Save", "s": 2.0, "e": 2.5, "line": 1, "emphasize": "Red"}])"));
  // Only the first clip was spread; the second took its heard times.
  EXPECT_EQ(timings.estimatedLines, 1);
}

// In "go go go" the phrase "go go" matches at the first and the second word, so all three are
// coloured. With two emphases, "the settings" paints words two and three red, then "settings app"
// repaints the third blue.
TEST(TimedWordListTest, EmphasisColoursEveryOccurrenceAndTheLaterOneWins) {
  // The start and duration are arbitrary, as only the colours are compared; estimateWordTimings
  // serves here to split the text into words.
  auto colours = [](std::string text, std::vector<Emphasis> emphasize) {
    std::vector<std::optional<std::string>> out;
    for (const auto& word : applyEmphasis(estimateWordTimings(text, 0, 1), emphasize)) out.push_back(word.color);
    return out;
  };
  using C = std::vector<std::optional<std::string>>;
  // Stands for a word without a colour in the expected lists.
  const auto none = std::nullopt;
  struct Case {
    const char* name;
    std::string text;
    std::vector<Emphasis> emphasize;
    C colours;
  } cases[] = {
      {"none", "Open the Settings app.", {}, C{none, none, none, none}},
      {"case and inner words", "Open the Settings app.", {{"the settings", "red"}}, C{none, "red", "red", none}},
      {"a final stop trimmed for the match", "Open the Settings app.", {{"Settings app", "blue"}},
       C{none, none, "blue", "blue"}},
      {"only punctuation matches nothing", "Wait... what...", {{"...", "red"}}, C{none, none}},
      {"a lone dash breaks the phrase", "save - now", {{"save now", "red"}}, C{none, none, none}},
      {"every occurrence, overlapping too", "go go go", {{"go go", "red"}}, C{"red", "red", "red"}},
      {"the later emphasis wins a shared word", "Open the Settings app.",
       {{"the settings", "red"}, {"settings app", "blue"}}, C{none, "red", "blue", "blue"}},
      {"a phrase longer than the line", "Save", {{"save now", "red"}}, C{none}},
      {"symbols stay part of the word", "$5 off", {{"5", "red"}}, C{none, none}},
  };
  for (const auto& c : cases) EXPECT_EQ(colours(c.text, c.emphasize), c.colours) << c.name;
}

TEST(TimedWordListTest, EstimatesTileTheSpanByCharacters) {
  // Text of white space alone has no words, so the list is empty rather than holding one blank
  // entry.
  EXPECT_TRUE(estimateWordTimings(" \n ", 1, 2).empty());
  auto words = estimateWordTimings("Añade café", 3.0, 1.0);  // five and four characters, not bytes
  // Stops the test here if the split went wrong, since both words are indexed below.
  ASSERT_EQ(words.size(), 2u);
  EXPECT_DOUBLE_EQ(words[0].end, 3.0 + 5.0 / 9.0);
  // No gap and no overlap: both values come from the same five characters out of nine.
  EXPECT_DOUBLE_EQ(words[1].start, words[0].end);
  EXPECT_DOUBLE_EQ(words[1].end, 4.0);
}

}  // namespace
}  // namespace vexa::VideoNarratorCoordinator
