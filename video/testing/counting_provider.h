#pragma once
// For the video layer's tests: a speech provider that answers every line
// with the same bytes (or none) and counts its calls.
#include <optional>
#include <string>
#include <vector>

#include "speech/tts_provider.h"

namespace vexa::testing {

class CountingProvider : public TTSProvider {
 public:
  explicit CountingProvider(std::optional<std::string> answer)
      : TTSProvider("vexa.test.counting-provider", TTSLimits{}, nullptr), answer_(std::move(answer)) {}

  int calls = 0;
  std::string lastVoice;

  std::optional<std::string> synthesize(const std::string&, const std::string& voice) override {
    ++calls;
    lastVoice = voice;
    return answer_;
  }
  std::string providerId() const override { return "counting"; }
  bool isConfigured() const override { return true; }
  void configure(const std::string&) override {}
  std::optional<std::string> speak(const std::string&, const std::optional<std::string>&) override {
    return std::nullopt;
  }
  std::optional<std::string> cachedAudio(const std::string&, const std::string&) override { return std::nullopt; }
  std::vector<std::string> voiceNames() const override { return {"brian"}; }
  std::string defaultVoice() const override { return "brian"; }

 private:
  std::optional<std::string> answer_;
};

}  // namespace vexa::testing
