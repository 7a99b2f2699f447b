#include <gtest/gtest.h>

#include <future>

#include "base/json.h"
#include "base/semaphore.h"
#include "platform/audio_decoding.h"
#include "platform/linux/alsa_audio_output.h"
#include "speech/speech_test_support.h"
#include "speech/testing/test_clips.h"
#include "speech/wav_data.h"

namespace vexa {
namespace {

using testing::TtsStandIn;

// The braces give format, channels, sample rate and bits. Format 1 is integer PCM and the 3 below
// is IEEE float, so the samples must match in kind and rate.
std::string wav16(double seconds) { return *wavData(testing::sinePcm16(seconds, 16000), {1, 1, 16000, 16}); }
std::string wavFloat(double seconds) { return *wavData(testing::sineFloat32(seconds, 22050), {3, 1, 22050, 32}); }

// OpenAI's stand-in answers each text with the clip the test gave it.
class ClipPlaybackTest : public testing::StandInTest {
 protected:
  // A text missing from the map makes at() throw inside the responder, so a test has to list every
  // text it speaks.
  void answer(std::map<std::string, std::string> clips) {
    standIn.setResponder([clips = std::move(clips)](const TtsStandIn::Request& request) {
      return TtsStandIn::Answer{.body = clips.at(json::parse(request.body).at("input").get<std::string>())};
    });
  }
};

TEST_F(ClipPlaybackTest, RealClipsPlayToTheirEnd) {
  output = std::make_shared<platform::FakeAudioOutput>(0.1);
  const std::tuple<const char*, std::string, double> clips[] = {
      {"mp3", testing::sineMp3(0.5), 0.5},
      {"16-bit wav", wav16(0.5), 0.5},
      {"float wav", wavFloat(0.5), 0.5},
  };
  std::map<std::string, std::string> byText;
  for (const auto& [name, clip, seconds] : clips) byText[name] = clip;
  answer(byText);
  auto tts = provider<OpenAITTS>();
  for (const auto& [name, clip, seconds] : clips) EXPECT_EQ(tts->speak(name, std::nullopt), std::nullopt) << name;
  auto played = output->clips();
  ASSERT_EQ(played.size(), 3u);
  for (size_t i = 0; i < played.size(); ++i) {
    EXPECT_TRUE(played[i]->ended) << std::get<0>(clips[i]);
    EXPECT_FALSE(played[i]->stopped);
    // MP3 frames pad the end with up to one frame of silence.
    EXPECT_NEAR(played[i]->seconds, std::get<2>(clips[i]), 0.1) << std::get<0>(clips[i]);
  }
}

TEST_F(ClipPlaybackTest, BytesThatAreNotAudioFailAtOnceAndStayCached) {
  answer({{"hello", "this is no clip at all, only some text"}});
  auto tts = provider<OpenAITTS>();
  auto result = tts->speak("hello", std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->starts_with("playback error: ")) << *result;
  // Strictly longer than the prefix, so the message must also carry a reason.
  EXPECT_GT(result->size(), std::string("playback error: ").size());
  EXPECT_TRUE(tts->speak("hello", std::nullopt)->starts_with("playback error: "));
  // fetchAndStore caches the bytes before anything tries to play them, so the second speak fails
  // from the cache without a new request.
  EXPECT_EQ(standIn.requests().size(), 1u);
  EXPECT_TRUE(output->clips().empty());
}

TEST_F(ClipPlaybackTest, TheDeadlineEndsOnlyItsOwnClip) {
  output = std::make_shared<platform::FakeAudioOutput>(1.0);
  // The 3-second clip outlasts these 600 ms, while the 0.2-second one fits inside them.
  limits.playback = std::chrono::milliseconds(600);
  answer({{"long", wav16(3.0)}, {"short", wav16(0.2)}});
  auto tts = provider<OpenAITTS>();
  auto longClip = std::async(std::launch::async, [&] { return tts->speak("long", std::nullopt); });
  // Waits at most 500 times 10 ms, about 5 seconds, for the long clip to start, so that the short
  // one really overlaps it.
  for (int i = 0; i < 500 && (output->clips().empty() || !output->clips()[0]->started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(output->clips().size(), 1u) << "the long clip plays before the short one starts";
  EXPECT_EQ(tts->speak("short", std::nullopt), std::nullopt);
  EXPECT_EQ(longClip.get(), "playback timed out");
  // Read only after get() has joined the long speak, when both clips have reached their final
  // state.
  auto played = output->clips();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_TRUE(played[0]->stopped);
  EXPECT_FALSE(played[0]->ended);
  EXPECT_TRUE(played[1]->ended);
  EXPECT_FALSE(played[1]->stopped);
}

TEST(AlsaAudioOutput, PlaysAClipToTheNullDevice) {
  platform::AlsaAudioOutput nullDevice("null");
  for (const auto& clip : {wav16(0.2), testing::sineMp3(0.2)}) {
    auto player = nullDevice.makePlayer(clip);
    ASSERT_TRUE(player) << player.error();
    base::Semaphore ended;
    (*player)->play([&] { ended.signal(); });
    EXPECT_TRUE(ended.wait(std::chrono::seconds(10)));
  }
  // Broken bytes and, below, an unknown device are both reported by makePlayer itself, before any
  // play call.
  auto refused = nullDevice.makePlayer("RIFF but nothing after it");
  EXPECT_FALSE(refused);
  auto missing = platform::AlsaAudioOutput("no_such_device_here").makePlayer(wav16(0.1));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no_such_device_here"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace vexa
