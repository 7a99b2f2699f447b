/*
 * Drives TTSEngine with real espeak-ng synthesis and, apart from one ALSA check, a fake sound
 * device. The tests follow a speech to its end, past its deadline and into stop, check which voice
 * is kept between calls, run calls from several threads and read the log. The number given to the
 * fake output scales the playing time, so a test can have a clip end quickly or outlast the wait.
 * RecordingOutput wraps the fake to measure how many clips play together.
 */
#include "speech/tts_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/log_capture.h"
#include "platform/fake/fake_audio_output.h"
#include "platform/linux/alsa_audio_output.h"

namespace vexa {
namespace {

using platform::FakeAudioOutput;

// Keeps every clip's bytes and counts the clips playing at once.
class RecordingOutput : public platform::AudioOutput {
 public:
  explicit RecordingOutput(double timeScale) : fake_(std::make_shared<FakeAudioOutput>(timeScale)) {}

  // The bytes are kept before the fake sees them, so a clip it refuses is recorded too.
  Result<std::shared_ptr<platform::AudioPlayer>> makePlayer(std::string_view bytes) override {
    {
      std::lock_guard guard(lock_);
      clips_.emplace_back(bytes);
    }
    auto made = fake_->makePlayer(bytes);
    if (!made) return made;
    return std::shared_ptr<platform::AudioPlayer>(std::make_shared<Counted>(*made, *this));
  }

  std::vector<std::string> clips() {
    std::lock_guard guard(lock_);
    return clips_;
  }
  std::shared_ptr<FakeAudioOutput> fake() { return fake_; }
  int mostAtOnce() const { return mostAtOnce_; }

 private:
  // Refers to its RecordingOutput without owning it, so the output must outlive its players.
  struct Counted : platform::AudioPlayer {
    Counted(std::shared_ptr<platform::AudioPlayer> inner, RecordingOutput& owner) : inner(std::move(inner)), owner(owner) {}
    void play(std::function<void()> onEnd) override {
      active = true;
      int now = ++owner.playing_;
      int most = owner.mostAtOnce_;
      // Raises the maximum without a lock. When the exchange fails, most is reloaded with the
      // current value, so the loop ends once another thread has stored a number at least as high.
      while (now > most && !owner.mostAtOnce_.compare_exchange_weak(most, now)) {}
      inner->play([this, onEnd = std::move(onEnd)] {
        // The exchange lets just one of end and stop lower the count: whichever comes second finds
        // active already false.
        if (active.exchange(false)) --owner.playing_;
        onEnd();
      });
    }
    void stop() override {
      inner->stop();
      if (active.exchange(false)) --owner.playing_;
    }
    std::shared_ptr<platform::AudioPlayer> inner;
    RecordingOutput& owner;
    std::atomic<bool> active{false};
  };

  std::shared_ptr<FakeAudioOutput> fake_;
  std::mutex lock_;
  std::vector<std::string> clips_;  // guarded by lock_
  std::atomic<int> playing_{0};
  std::atomic<int> mostAtOnce_{0};
};

const std::string kSentence = "The system voice reads this sentence aloud.";

TEST(TTSEngineTest, SpeaksASentenceToTheFakePlayerAndToAlsaNull) {
  auto output = std::make_shared<FakeAudioOutput>(0);
  TTSEngine engine(output);
  EXPECT_EQ(engine.speakSync(kSentence, std::nullopt), std::nullopt);
  auto clips = output->clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_GT(clips[0]->seconds, 1.0);
  EXPECT_TRUE(clips[0]->ended);
  EXPECT_FALSE(engine.isSpeaking());

  // ALSA's null device discards the sound, so no sound card is needed.
  TTSEngine onAlsa(std::make_shared<platform::AlsaAudioOutput>("null"));
  EXPECT_EQ(onAlsa.speakSync("Hello.", std::nullopt), std::nullopt);
}

TEST(TTSEngineTest, VoicesAreChosenByAFewLettersOfTheirName) {
  TTSEngine engine(std::make_shared<FakeAudioOutput>(0));
  auto names = engine.voiceNames();
  ASSERT_GT(names.size(), 10u);
  // Searches the names in the order the engine does, so the test need not fix which "ish" voice
  // comes first.
  auto firstWith = [&](const std::string& part) {
    auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
      std::string lower = n;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      return lower.find(part) != std::string::npos;
    });
    return it == names.end() ? std::string() : *it;
  };
  std::string afrikaans = firstWith("afrik"), firstIsh = firstWith("ish");
  ASSERT_FALSE(afrikaans.empty());
  ASSERT_FALSE(firstIsh.empty());
  EXPECT_EQ(engine.currentVoice(), "");

  struct Step {
    std::optional<std::string> asked;
    std::string speaking;
  };
  // The steps share one engine, so their order counts: the third asks for a voice that does not
  // exist and must stay on the one chosen by the second, and the fourth asks for none and keeps it
  // too.
  const Step steps[] = {
      {std::nullopt, ""},
      {"AFRIK", afrikaans},
      {"no voice is called this", afrikaans},
      {std::nullopt, afrikaans},
      {"ish", firstIsh},
      {afrikaans, afrikaans},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(engine.speakSync(kSentence, step.asked), std::nullopt) << step.asked.value_or("nil");
    EXPECT_EQ(engine.currentVoice(), step.speaking) << step.asked.value_or("nil");
  }
}

TEST(TTSEngineTest, SpeechPastTheDeadlineIsStoppedAndReported) {
  auto output = std::make_shared<FakeAudioOutput>(1.0);
  // The first test expects this sentence to last over a second, so at scale 1.0 the 200 ms run out
  // first.
  TTSEngine engine(output, std::chrono::milliseconds(200));
  EXPECT_EQ(engine.speakSync(kSentence, std::nullopt), "speech timed out");
  auto clips = output->clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_TRUE(clips[0]->stopped);
  EXPECT_FALSE(engine.isSpeaking());
}

// stop ends the speech and the wait at once, as a finished speech would.
TEST(TTSEngineTest, StopEndsTheSpeechAndItsWait) {
  auto output = std::make_shared<FakeAudioOutput>(1000.0);
  TTSEngine engine(output);
  // The outer optional stays empty until speakSync returns; an empty inner one means the speech
  // reported no error.
  std::optional<std::optional<std::string>> result;
  std::thread speaker([&] { result = engine.speakSync(kSentence, std::nullopt); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The engine must be speaking before stop is called, as a stop during synthesis would find no
  // player and no semaphore to act on.
  while (!engine.isSpeaking() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(engine.isSpeaking());
  engine.stop();
  speaker.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_FALSE(engine.isSpeaking());
  EXPECT_TRUE(output->clips().at(0)->stopped);
}

TEST(TTSEngineTest, OverlappingCallsSpeakOneAfterTheOther) {
  auto output = std::make_shared<RecordingOutput>(0.2);
  TTSEngine engine(output);
  // Filled with a text that is no success, so a call that never ran would fail the check. Each
  // thread writes its own element, and the vector is not resized while they run.
  std::vector<std::optional<std::string>> results(3, std::string("not run"));
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) callers.emplace_back([&, i] { results[i] = engine.speakSync(kSentence, std::nullopt); });
  for (auto& caller : callers) caller.join();
  for (const auto& r : results) EXPECT_EQ(r, std::nullopt);
  EXPECT_EQ(output->clips().size(), 3u);
  // A maximum of 1 shows that a call keeps its turn until its clip has ended, not merely through
  // synthesis.
  EXPECT_EQ(output->mostAtOnce(), 1);
  for (const auto& clip : output->fake()->clips()) EXPECT_TRUE(clip->ended);
}

TEST(TTSEngineTest, EveryCallLogsItsWarningAndTenStackLines) {
  testing::LogCapture log;
  TTSEngine engine(std::make_shared<FakeAudioOutput>(0));
  engine.speakSync("One.", std::nullopt);
  engine.speakSync("Two.", std::string("afrik"));
  std::string text = log.text();
  const std::string warning = "[tts-system] \u26A0\uFE0E espeak-ng speakSync invoked (voice=";
  const std::string tail = ") \u2014 if this is from Settings Test, something is wrong";
  EXPECT_EQ(testing::occurrences(text, warning + "nil" + tail), 1u);
  EXPECT_EQ(testing::occurrences(text, warning + "afrik" + tail), 1u);
  // Two calls with ten frames each give 20. Three spaces tell stack lines from warnings: one
  // follows the tag and two come from logCall.
  EXPECT_EQ(testing::occurrences(text, "[tts-system]   "), 20u);
  auto firstStack = text.find("[tts-system]   ", text.find(warning));
  ASSERT_NE(firstStack, std::string::npos);
  // The innermost frame may be a sanitizer's interceptor; the next lines are ours.
  EXPECT_NE(text.find("speech_test", firstStack), std::string::npos) << "stack lines name the program\n" << text;
}

}  // namespace
}  // namespace vexa
