#pragma once
// Speech from the on-device engine: float WAV clips from the models in
// ~/.vexa/models/quarn-tts, one synthesis at a time on the engine's queue.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "speech/quarn_engine.h"
#include "speech/tts_provider.h"

namespace vexa {

class QuarnTTS : public TTSProvider {
 public:
  struct VoiceEntry {
    std::string id;
    std::string name;
    std::string lang;
    std::string gender;
    uint64_t seed = 0;
    bool operator==(const VoiceEntry&) const = default;
  };

  explicit QuarnTTS(const QuarnEngineApi& engine = productionQuarnEngine(), TTSLimits limits = {},
                    std::shared_ptr<platform::AudioOutput> output = nullptr);

  std::string providerId() const override { return "quarn"; }
  bool isConfigured() const override { return isInstalled(); }
  void configure(const std::string&) override {}
  std::optional<std::string> speak(const std::string& text, const std::optional<std::string>& voice) override;
  std::optional<std::string> synthesize(const std::string& text, const std::string& voice) override;
  std::optional<std::string> cachedAudio(const std::string& text, const std::string& voice) override;
  std::vector<std::string> voiceNames() const override;
  std::string defaultVoice() const override { return "en-sophie"; }

  // The engine's voices, read once.
  const std::vector<VoiceEntry>& availableVoices() const;
  // Nothing only when the engine offers no voice at all.
  std::optional<VoiceEntry> resolveVoice(const std::optional<std::string>& voice) const;

  static std::filesystem::path modelDirectory();
  // The two files the engine opens. The CoreML prefill package that the
  // macOS engine also looks for is read by no engine here.
  static bool isInstalled();

  // samples × 4 bytes of IEEE floats behind a 44-byte header; nothing when
  // the sizes do not fit the header's 32-bit fields.
  static std::optional<std::string> wavData(const float* samples, size_t count, uint32_t sampleRate);

 private:
  std::optional<std::string> loadEngine();
  std::optional<std::string> renderAudio(const std::string& text, const VoiceEntry& voice);

  const QuarnEngineApi& api_;
  mutable std::once_flag voicesRead_;
  mutable std::vector<VoiceEntry> voices_;  // written once under voicesRead_
  base::SerialQueue engineQueue_{"com.vexa.voice.engine"};
  QttsEngine* engine_ = nullptr;  // owned by engineQueue_; never freed
};

}  // namespace vexa
