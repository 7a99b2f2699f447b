/*
 * Runs QuarnTTS on the stub engine, so no real model is loaded and a test can count engine
 * creations, syntheses and buffer releases. The fixture resets the stub's process-wide settings
 * and counters before each test; model files exist only once installModels has run, and synthesis
 * stops before engine creation without them. The tests go from voice lookup through cache and
 * engine to the WAV bytes, then on to failures and the log lines they leave.
 */
#include "speech/quarn_tts.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/test_support.h"
#include "platform/fake/fake_audio_output.h"
#include "speech/testing/qtts_stub.h"

namespace vexa {
namespace {

using testing::qttsStubCounters;
using testing::resetQttsStub;

class QuarnTTSTest : public ::testing::Test {
 protected:
  void SetUp() override { resetQttsStub(); }

  // Each call builds a separate provider with its own engine handle, so a test that counts
  // creations or checks the cache has to keep one instance.
  std::shared_ptr<QuarnTTS> quarn() {
    return std::make_shared<QuarnTTS>(testing::qttsStubEngine(), TTSLimits{}, output);
  }
  void installModels() {
    auto dir = QuarnTTS::modelDirectory();
    std::filesystem::create_directories(dir);
    // Plain text is enough: isConfigured turns true with these two files in place, and the stub
    // never opens them.
    for (const char* file : {"qwen3-tts-0.6b.gguf", "qwen3-tts-tokenizer-f16.gguf"})
      ASSERT_TRUE(base::writeFileAtomically(dir / file, "not a model"));
  }

  testing::ScopedTempHome home;
  std::shared_ptr<platform::FakeAudioOutput> output = std::make_shared<platform::FakeAudioOutput>();
};

TEST_F(QuarnTTSTest, VoicesResolveByIdThenLanguageThenName) {
  auto tts = quarn();
  // Letter case and surrounding spaces or tabs don't matter. A language alone takes a voice of
  // that language, so "en" gives en-james and not the default. "anna" gives de-anna, and ru-anna
  // needs its full id; unknown names end at en-sophie.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "en-sophie"}, {"", "en-sophie"},          {" \t ", "en-sophie"},   {"brian", "en-sophie"},
      {" EN-Sophie\t", "en-sophie"}, {"en", "en-james"},       {"JA", "ja-haruto"},     {"de", "de-hans"},
      {"zh", "zh-wei"},            {"anna", "de-anna"},        {"Yuki", "ja-yuki"},     {"sophie", "en-sophie"},
      {"female", "en-sophie"},     {"child", "en-sophie"},     {"ja-ken\n", "en-sophie"}, {"ru-anna", "ru-anna"},
  };
  for (const auto& [voice, id] : cases) {
    auto entry = tts->resolveVoice(voice);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, id) << voice.value_or("(none)");
  }
  EXPECT_EQ(tts->voiceNames().size(), 26u);
  EXPECT_EQ(tts->voiceNames().front(), "en-james");
  EXPECT_EQ(tts->resolveVoice("ja-aoi")->seed, 42u);
}

TEST_F(QuarnTTSTest, TheClipIsAFloatWavOfTheEnginesSamples) {
  installModels();
  resetQttsStub({.sampleCount = 1000, .sampleRate = 22050});
  auto clip = quarn()->synthesize("Hello", "Sophie");
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->size(), 44u + 4 * 1000);
  // Reads a little-endian number by starting at its highest byte: 22050 is stored as 22 56 in hex,
  // and the loop builds 0x56, then 0x5622.
  auto field = [&](size_t offset, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>((*clip)[offset + i]);
    return v;
  };
  EXPECT_EQ(clip->substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 + 4000 = 4036.
  EXPECT_EQ(field(4, 4), 36u + 4000);
  // Format 3 is IEEE float in the WAV standard; 1 would mean integer PCM.
  EXPECT_EQ(field(20, 2), 3u);
  EXPECT_EQ(field(22, 2), 1u);
  EXPECT_EQ(field(24, 4), 22050u);
  EXPECT_EQ(field(28, 4), 4u * 22050);
  EXPECT_EQ(field(32, 2), 4u);
  EXPECT_EQ(field(34, 2), 32u);
  EXPECT_EQ(field(40, 4), 4000u);
  float peak = 0;
  for (size_t i = 0; i < 1000; ++i) {
    float sample;
    // Copied with memcpy because byte 44 of a string need not be aligned for a float.
    std::memcpy(&sample, clip->data() + 44 + 4 * i, 4);
    peak = std::max(peak, std::abs(sample));
  }
  // A 440 Hz cycle is about 50 samples at this rate, so 1000 samples pass close enough to the
  // crest to show that the amplitude was not rescaled.
  EXPECT_NEAR(peak, 0.95f, 0.01f);
  EXPECT_EQ(qttsStubCounters().frees, 1);
}

TEST_F(QuarnTTSTest, VoicesThatResolveAlikeShareOneCacheEntry) {
  installModels();
  auto tts = quarn();
  EXPECT_FALSE(tts->cachedAudio("Hello", "Sophie"));
  EXPECT_EQ(qttsStubCounters().creates, 0) << "a cache question never makes the engine";
  ASSERT_TRUE(tts->synthesize("Hello", "Sophie"));
  ASSERT_TRUE(tts->synthesize("Hello", " EN-SOPHIE "));
  EXPECT_TRUE(tts->cachedAudio("Hello", ""));
  EXPECT_EQ(qttsStubCounters().syntheses, 1);
  // For speak, nullopt means no error; the unchanged count below shows that the clip came from the
  // cache.
  EXPECT_EQ(tts->speak("Hello", std::nullopt), std::nullopt);
  EXPECT_EQ(qttsStubCounters().syntheses, 1);
  EXPECT_EQ(std::string(qttsStubCounters().lastModelDir), QuarnTTS::modelDirectory().string());
  // Clearing drops the clips but not the engine, so the next miss adds a synthesis and no
  // creation.
  tts->clearCache();
  ASSERT_TRUE(tts->synthesize("Hello", "en-sophie"));
  EXPECT_EQ(qttsStubCounters().syntheses, 2);
  EXPECT_EQ(qttsStubCounters().creates, 1);
}

TEST_F(QuarnTTSTest, NoEngineIsMadeWhileTheModelsAreMissing) {
  testing::LogCapture log;
  auto tts = quarn();
  EXPECT_FALSE(tts->isConfigured());
  tts->configure("any key");
  EXPECT_FALSE(tts->isConfigured());
  EXPECT_FALSE(tts->synthesize("Hello", "en-sophie"));
  EXPECT_EQ(tts->speak("Hello", std::nullopt), "Quarn TTS synthesis failed");
  EXPECT_EQ(qttsStubCounters().creates, 0);
  EXPECT_TRUE(log.contains(
      "[ERROR][tts] Quarn TTS models not downloaded. Open Settings \u2192 Voice \u2192 Download local voice.\n"));
  // The same provider must notice the new files, so the answer can't be remembered from the first
  // question.
  installModels();
  EXPECT_TRUE(tts->isConfigured());
}

TEST_F(QuarnTTSTest, AFailedCreationIsTriedAgainAtTheNextMiss) {
  installModels();
  resetQttsStub({.createFails = true});
  auto tts = quarn();
  {
    testing::LogCapture log;
    EXPECT_FALSE(tts->synthesize("one", "en-james"));
    EXPECT_FALSE(tts->synthesize("one", "en-james"));
    EXPECT_EQ(qttsStubCounters().creates, 2);
    auto text = log.text();
    const std::string failure = "[ERROR][tts] Failed to initialize Quarn TTS engine (models may be corrupt)\n";
    // The two searches meet at the same position if the line was logged just once, so a difference
    // proves one line per attempt.
    EXPECT_NE(text.find(failure), text.rfind(failure)) << text;
  }
  // This also zeroes the counters, so the single creation below is the successful one, shared by
  // two different texts.
  resetQttsStub();
  testing::LogCapture log;
  EXPECT_TRUE(tts->synthesize("one", "en-james"));
  EXPECT_TRUE(tts->synthesize("two", "en-james"));
  EXPECT_EQ(qttsStubCounters().creates, 1);
  EXPECT_TRUE(log.contains("[tts] local voice engine ready\n"));
}

TEST_F(QuarnTTSTest, WhatTheEngineRefusesFailsLikeAnyOtherSynthesis) {
  installModels();
  struct Case {
    const char* name;
    testing::QttsStubSettings stub;
    // At 4 bytes a sample, a rate of 1073741824 needs a byte rate of 2^32, one more than the
    // header field holds.
    const char* logLine;
  } cases[] = {
      {"a result code", {.synthesizeResult = -5}, "[ERROR][tts] qtts_synthesize failed rc=-5 len=0\n"},
      {"no samples", {.sampleCount = 0}, "[ERROR][tts] qtts_synthesize failed rc=0 len=0\n"},
      {"a rate too high for the header", {.sampleRate = 1073741824}, "[ERROR][tts] Quarn TTS clip too long"},
      {"no voices at all", {.voiceCount = 0}, "[ERROR][tts] Quarn TTS offers no voices\n"},
  };
  for (const auto& c : cases) {
    resetQttsStub(c.stub);
    testing::LogCapture log;
    // A new provider per case is needed because each one reads the voice table only once.
    auto tts = quarn();
    EXPECT_EQ(tts->speak("Hello", "en-james"), "Quarn TTS synthesis failed") << c.name;
    EXPECT_FALSE(tts->cachedAudio("Hello", "en-james")) << c.name;
    EXPECT_TRUE(log.contains(c.logLine)) << c.name << "\n" << log.text();
  }
  float sample = 0;
  // 1073741815 × 4 + 36 is exactly 2^32, so the size must be refused before any sample is read:
  // only one float exists here.
  EXPECT_FALSE(QuarnTTS::wavData(&sample, 1073741815, 24000));
  EXPECT_TRUE(QuarnTTS::wavData(&sample, 1, 1073741823));
}

}  // namespace
}  // namespace vexa
