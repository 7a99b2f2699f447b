// Word alignment: the settle-and-finish state machine on a scripted
// recogniser, the caption lines, and real pocketsphinx on espeak-ng speech.
#include "video/stt_aligner.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/log_capture.h"
#include "platform/fake/fake_speech_recognizer.h"
#include "platform/linux/pocketsphinx_speech_recognizer.h"
#include "platform/platform.h"
#include "video/testing/media_fixtures.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using platform::FakeSpeechRecognizer;
using platform::SpeechAuthorizationStatus;
using Clock = std::chrono::steady_clock;
using Words = std::optional<std::vector<WordTiming>>;

// Keeps the tests that wait out the settle quick. Tests where the timer must not fire pass an hour
// instead.
constexpr auto kShortSettle = 50ms;

// Installs a fake recogniser for the length of a test. Tests that go through several cases put a
// fresh fake in its place for each one, so request and task counts start from zero.
class AlignerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSpeechRecognizer> fake = std::make_shared<FakeSpeechRecognizer>();
  platform::ScopedBackend<platform::SpeechRecognizer> backend{fake};
  testing::LogCapture log;

  // align() blocks, so it runs on a thread of its own while the test delivers results. The lambda
  // copies the locale because it outlives this call, and align() takes just a view of it.
  std::future<Words> alignLater(std::string locale = "en-US", std::chrono::milliseconds settle = kShortSettle) {
    return std::async(std::launch::async, [locale, settle] { return STTAligner::align("/clips/line-0.mp3", locale, settle); });
  }
};

// The settle of one hour means that a case which wrongly started to wait would hang rather than
// pass by a timeout.
TEST_F(AlignerTest, RecognitionThatCannotStartAnswersNothingAtOnce) {
  struct Case {
    const char* name;
    // What the recogniser reports at first; granted is what it answers when asked. Granted matters
    // only in the undecided case, the one that expects a request.
    SpeechAuthorizationStatus status;
    SpeechAuthorizationStatus granted;
    std::string locale;
    bool available;
    int requests;
    const char* line;
  } cases[] = {
      {"denied", SpeechAuthorizationStatus::denied, SpeechAuthorizationStatus::authorized, "en-US", true, 0,
       "[stt-align] authorization not granted (status=1)"},
      {"restricted", SpeechAuthorizationStatus::restricted, SpeechAuthorizationStatus::authorized, "en-US", true, 0,
       "[stt-align] authorization not granted (status=2)"},
      {"asked and refused", SpeechAuthorizationStatus::notDetermined, SpeechAuthorizationStatus::denied, "en-US", true,
       1, "[stt-align] authorization not granted (status=1)"},
      {"unknown locale", SpeechAuthorizationStatus::authorized, SpeechAuthorizationStatus::authorized, "xx-YY", true, 0,
       "[stt-align] no recognizer available for locale xx-YY"},
      {"unavailable now", SpeechAuthorizationStatus::authorized, SpeechAuthorizationStatus::authorized, "en-US", false,
       0, "[stt-align] recognizer currently unavailable for en-US"},
  };
  for (const auto& c : cases) {
    auto recognizer = std::make_shared<FakeSpeechRecognizer>();
    recognizer->status = c.status;
    recognizer->grantedOnRequest = c.granted;
    recognizer->locales = {{"en-US", c.available}};
    platform::ScopedBackend<platform::SpeechRecognizer> scoped(recognizer);
    EXPECT_FALSE(STTAligner::align("/clips/a.mp3", c.locale, 1h)) << c.name;
    EXPECT_EQ(recognizer->authorizationRequests(), c.requests) << c.name;
    // Each case must be turned away before a recognition task exists.
    EXPECT_EQ(recognizer->tasksStarted(), 0) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
  }
}

TEST_F(AlignerTest, AskedPermissionLetsTheRecognitionRunOnDeviceWithFinalResultsOnly) {
  fake->status = SpeechAuthorizationStatus::notDetermined;
  // A segment is start, duration and text. The end is 0.5 + 0.25 = 0.75, exact in binary, so the
  // comparison below needs no tolerance.
  fake->scripts = {{FakeSpeechRecognizer::final({{0.5, 0.25, "hello"}})}};
  auto words = STTAligner::align("/clips/line-0.mp3", "en-US", kShortSettle);
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, (std::vector<WordTiming>{{"hello", 0.5, 0.75}}));
  EXPECT_EQ(fake->authorizationRequests(), 1);
  // The recognition is over by now; this reads back the request that align() made.
  auto request = fake->waitForTask();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url, "/clips/line-0.mp3");
  EXPECT_TRUE(request->requiresOnDeviceRecognition);
  EXPECT_FALSE(request->shouldReportPartialResults);
}

// In the first case "save" at 1.0 arrives ahead of "click" at 0.2, then comes again beside a new
// "save" at 2.0. The repeat is dropped by its key and the other three come back in time order.
TEST_F(AlignerTest, SegmentsAreCollectedOncePerTimeAndTextAndComeBackSorted) {
  struct Case {
    const char* name;
    std::vector<FakeSpeechRecognizer::Step> steps;
    // Compared exactly, ends included: 0.1 + 0.2 is 0.30000000000000004 in doubles, which is why a
    // case spells it so. An empty list and no value are different answers here.
    Words words;
    const char* line;
  } cases[] = {
      {"a repeated segment once, the same word later twice, sorted",
       {FakeSpeechRecognizer::final({{1.0, 0.5, "save"}, {0.2, 0.3, "click"}}),
        FakeSpeechRecognizer::final({{1.0, 0.5, "save"}, {2.0, 0.5, "save"}})},
       std::vector<WordTiming>{{"click", 0.2, 0.5}, {"save", 1.0, 1.5}, {"save", 2.0, 2.5}},
       "[stt-align] settle fired: 3 words across 3 entries"},
      {"a partial result's words count, only finals settle",
       {FakeSpeechRecognizer::partial({{0.1, 0.2, "open"}}), FakeSpeechRecognizer::final({})},
       std::vector<WordTiming>{{"open", 0.1, 0.30000000000000004}},
       "[stt-align] settle fired: 1 words across 1 entries"},
      {"an empty final is an empty list",
       {FakeSpeechRecognizer::final({})},
       std::vector<WordTiming>{},
       "[stt-align] settle fired: 0 words across 0 entries"},
      {"an error before any word is nothing",
       {FakeSpeechRecognizer::failure("kAFAssistantErrorDomain", 1110, "No speech detected")},
       std::nullopt,
       "[stt-align] recognition callback error: kAFAssistantErrorDomain 1110 No speech detected"},
      {"an error after words hands them back",
       {FakeSpeechRecognizer::partial({{0.4, 0.1, "b"}, {0.1, 0.1, "a"}}),
        FakeSpeechRecognizer::failure("Vexa.SpeechRecognition", 4, "the speech decoder failed")},
       std::vector<WordTiming>{{"a", 0.1, 0.2}, {"b", 0.4, 0.5}},
       "[stt-align] recognition callback error: Vexa.SpeechRecognition 4 the speech decoder failed"},
  };
  for (const auto& c : cases) {
    auto recognizer = std::make_shared<FakeSpeechRecognizer>();
    // One script holding the case's steps, played to the single recognition that align() starts.
    recognizer->scripts = {c.steps};
    platform::ScopedBackend<platform::SpeechRecognizer> scoped(recognizer);
    EXPECT_EQ(STTAligner::align("/clips/a.mp3", "en-US", kShortSettle), c.words) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
  }
}

// With the 2.5 s settle and a second final 1 s after the first, the words are due no sooner than
// 3.5 s after the first. Had the first timer been left running, they would come back about 1.5 s
// after the second final and fail the time check.
TEST_F(AlignerTest, EachFinalResultPushesTheDeadlineASettleFurther) {
  auto words = alignLater("en-US", STTAligner::kSettleDelay);
  // The task must have started before a result is delivered, or there would be no handler to
  // receive it.
  ASSERT_TRUE(fake->waitForTask());
  fake->deliver(FakeSpeechRecognizer::final({{0.1, 0.3, "first"}}));
  // Shorter than the settle, so the first timer is still pending when the second final replaces
  // it.
  std::this_thread::sleep_for(1s);
  // Read before the delivery, which starts the new settle: under load the call itself can take milliseconds.
  auto secondDelivered = Clock::now();
  fake->deliver(FakeSpeechRecognizer::final({{1.1, 0.3, "second"}}));
  auto result = words.get();
  EXPECT_GE(Clock::now() - secondDelivered, STTAligner::kSettleDelay);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[1].word, "second");
  // The replaced timer must end silently, without a log line of its own.
  EXPECT_EQ(testing::occurrences(log.text(), "settle fired"), 1u);
}

// The settle is an hour, so an answer within 60 s can only come from the error.
TEST_F(AlignerTest, AnErrorWhileSettlingHandsTheWordsBackWithoutWaiting) {
  auto words = alignLater("en-US", 1h);
  ASSERT_TRUE(fake->waitForTask());
  fake->deliver(FakeSpeechRecognizer::final({{0.1, 0.3, "heard"}}));
  fake->deliver(FakeSpeechRecognizer::failure("kAFAssistantErrorDomain", 203, "Retry"));
  // A generous limit for a loaded machine, still far below the hour that the timer would take.
  ASSERT_EQ(words.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(words.get(), (Words{{{"heard", 0.1, 0.4}}}));
  // Later deliveries find the alignment finished.
  fake->deliver(FakeSpeechRecognizer::final({{2.0, 0.3, "late"}}));
  // A second finish() has to stop at the finished_ flag; without it the promise would be set twice
  // and throw. The late final just before this is likewise kept from arming a timer.
  fake->deliver(FakeSpeechRecognizer::failure("kAFAssistantErrorDomain", 203, "Retry"));
  // The error cancelled the pending timer, so the settle path did not run.
  EXPECT_EQ(testing::occurrences(log.text(), "settle fired"), 0u);
}

// Either side may win and the answer must be the same: the timer returns the collected words, and
// so does an error that follows a word.
TEST_F(AlignerTest, AnErrorRacingTheTimerFinishesOnce) {
  for (int round = 0; round < 20; ++round) {
    auto recognizer = std::make_shared<FakeSpeechRecognizer>();
    platform::ScopedBackend<platform::SpeechRecognizer> scoped(recognizer);
    auto words = std::async(std::launch::async, [] { return STTAligner::align("/clips/a.mp3", "en-US", 2ms); });
    ASSERT_TRUE(recognizer->waitForTask());
    recognizer->deliver(FakeSpeechRecognizer::final({{0.1, 0.3, "race"}}));
    // The pause grows from 0 to 3.8 ms across the rounds and passes the 2 ms settle at round 10,
    // so the error lands before, around and after the deadline.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
    recognizer->deliver(FakeSpeechRecognizer::failure("kAFAssistantErrorDomain", 203, "Retry"));
    EXPECT_EQ(words.get(), (Words{{{"race", 0.1, 0.4}}})) << round;
  }
}

TEST(GroupIntoLinesTest, LinesEndAtSentenceMarksLateCommasAndFourteenWords) {
  // Word i runs from i to i + 0.5 seconds, so a line's times show which words it holds: 0 to 13.5
  // means words 0 to 13.
  auto words = [](std::vector<std::string> texts) {
    std::vector<WordTiming> timed;
    for (size_t i = 0; i < texts.size(); ++i) timed.push_back({texts[i], double(i), double(i) + 0.5});
    return timed;
  };
  // Without any marks the count alone splits these, into 14 words and the remaining 6.
  std::vector<std::string> twenty(20, "word");
  // The empty word still takes its place in the line, so its text begins with the joining space: "
  // done!".
  struct Case {
    const char* name;
    std::vector<WordTiming> words;
    std::vector<STTAligner::Line> lines;
  } cases[] = {
      {"empty", {}, {}},
      {"four commas end at the fourth", words({"a,", "b,", "c,", "d,", "e"}), {{0, 3.5, "a, b, c, d,"}, {4, 4.5, "e"}}},
      {"an early comma ends nothing", words({"well,", "yes"}), {{0, 1.5, "well, yes"}}},
      {"twenty words", words(twenty),
       {{0, 13.5, "word word word word word word word word word word word word word word"},
        {14, 19.5, "word word word word word word"}}},
      {"a question ends even the first word", words({"Why?", "Because."}), {{0, 0.5, "Why?"}, {1, 1.5, "Because."}}},
      {"an empty word ends nothing", words({"", "done!"}), {{0, 1.5, " done!"}}},
  };
  // Lines compare by start, end and text together, so a wrong split shows up in the times as well
  // as in the words.
  for (const auto& c : cases) EXPECT_EQ(STTAligner::groupIntoLines(c.words), c.lines) << c.name;
}

// Real pocketsphinx with its US English model on speech made by espeak-ng.
class PocketsphinxAlignerTest : public testing::MovieSuite<PocketsphinxAlignerTest> {
 protected:
  // Only names the files and how to make them; the base suite deletes the folder object after the
  // last test.
  static void SetUpTestSuite() {
    movies = new testing::MovieFolder(
        "vexa-stt-",
        {{"after-silence.wav",
          [](const auto& p) {
            // Two seconds of silence come before each sentence. The first pause shifts the speech
            // away from zero, and the second separates the sentences into two utterances.
            testing::makeSpeech(p, {{2.0, "Open the settings window and click the save button."},
                                    {2.0, "Then close the dialog and quit."}});
          }},
         {"silence.m4a",
          [](const auto& p) {
            // Has a sound stream with nothing in it, unlike no-sound.mp4, which has no sound
            // stream at all.
            testing::runFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=3", "-c:a", "aac", p.string()});
          }},
         {"no-sound.mp4", testing::movie({.width = 160, .height = 120, .seconds = 1})}});
  }
  void SetUp() override {
    // A skip in the base returns from the base's SetUp alone, so the checks below still run after
    // it.
    MovieSuite::SetUp();
    if (!testing::espeakPresent()) GTEST_SKIP() << "espeak-ng is missing";
    if (!platform::PocketsphinxModel::usEnglish().present()) GTEST_SKIP() << "the pocketsphinx model is missing";
  }
  // Built with the fixture, before SetUp looks for the model.
  platform::ScopedBackend<platform::SpeechRecognizer> backend{std::make_shared<platform::PocketsphinxSpeechRecognizer>()};
  testing::LogCapture log;
};

TEST_F(PocketsphinxAlignerTest, SpeechAfterSilenceIsHeardWhereItIsSpoken) {
  auto file = fixture("after-silence.wav");
  // The file's own length, as ffprobe reads it, is the upper limit for the word times below.
  double length = testing::numberOf(testing::probe(file)["format"], "duration");
  auto words = STTAligner::align(file, "en-US", kShortSettle);
  ASSERT_TRUE(words) << log.text();
  // The exact wording depends on the model, so the test checks the number, form and times of the
  // words and not their text.
  ASSERT_GE(words->size(), 3u);
  // The first sentence starts after 2.0 s of silence; 0.2 s is left for the recogniser's imprecise
  // word edges.
  EXPECT_GE(words->front().start, 1.8);
  for (size_t i = 0; i < words->size(); ++i) {
    const auto& word = (*words)[i];
    // Pocketsphinx writes silence and noise as <sil> or [NOISE], and marks alternative
    // pronunciations with a number, as in "the(2)". None of these may reach the caller.
    EXPECT_FALSE(word.word.empty() || word.word.front() == '<' || word.word.front() == '[' || word.word.ends_with(")"))
        << word.word;
    EXPECT_LT(word.start, word.end);
    EXPECT_LE(word.end, length + 0.01);
    if (i) {
      // Starts may be equal but must not go back, as align() promises sorted words.
      EXPECT_LE((*words)[i - 1].start, word.start);
    }
  }
  // The second sentence, after the pause that ends the first utterance, is
  // timed on the file's clock, not its utterance's.
  EXPECT_GT(words->back().start, length / 2) << words->back().word;
}

// Silence is a recognition that succeeds with no words, so it gives an empty list. The two
// unusable files fail with an error before any word, and French is refused before a task starts;
// those three give no value.
TEST_F(PocketsphinxAlignerTest, FilesWithoutSpeechOrRecogniser) {
  struct Case {
    const char* name;
    const char* file;
    const char* locale;
    Words words;
    // The error lines stop after the code, so the wording of the description is left open.
    const char* line;
  } cases[] = {
      {"silence", "silence.m4a", "en-US", std::vector<WordTiming>{}, "[stt-align] settle fired: 0 words across 0 entries"},
      {"a video without sound", "no-sound.mp4", "en-US", std::nullopt,
       "[stt-align] recognition callback error: Vexa.SpeechRecognition 2 "},
      {"not a media file", "missing.wav", "en-US", std::nullopt,
       "[stt-align] recognition callback error: Vexa.SpeechRecognition 1 "},
      {"French", "after-silence.wav", "fr-FR", std::nullopt, "[stt-align] no recognizer available for locale fr-FR"},
  };
  for (const auto& c : cases) {
    // No maker is registered for missing.wav, so fixture() returns a path where no file exists.
    EXPECT_EQ(STTAligner::align(fixture(c.file), c.locale, kShortSettle), c.words) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
  }
}

}  // namespace
}  // namespace vexa
