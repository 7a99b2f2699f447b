#pragma once
// What the speech tests share: the four cloud providers pointed at a
// loopback stand-in, short limits, and a fake sound device.
#include <gtest/gtest.h>

#include <memory>

#include "base/test_support.h"
#include "platform/fake/fake_audio_output.h"
#include "speech/deepgram_tts.h"
#include "speech/elevenlabs_tts.h"
#include "speech/gemini_tts.h"
#include "speech/openai_tts.h"
#include "speech/testing/tts_stand_in.h"

namespace vexa::testing {

class StandInTest : public ::testing::Test {
 protected:
  template <class Provider>
  std::shared_ptr<Provider> provider(const std::string& key = "test-key") {
    auto made = std::make_shared<Provider>(limits, output);
    if (!key.empty()) made->configure(key);
    return made;
  }

  TtsStandIn standIn;
  ScopedEnvironmentVariable baseUrl{"VEXA_TTS_BASE_URL", standIn.baseUrl()};
  std::shared_ptr<platform::FakeAudioOutput> output = std::make_shared<platform::FakeAudioOutput>();
  TTSLimits limits{std::chrono::seconds(1), std::chrono::seconds(10)};
};

}  // namespace vexa::testing
