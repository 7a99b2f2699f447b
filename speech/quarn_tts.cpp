/*
 * Turns text into WAV clips with a local voice engine reached through a table of functions, and
 * plays them. speak calls synthesize, which resolves the voice, looks in the cache, and only then
 * loads the engine and renders, both on the engine queue. Where a method returns an optional text
 * as its error, none means success.
 */
#include "speech/quarn_tts.h"

#include <map>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "speech/wav_data.h"

namespace vexa {
namespace {

// The downloader installs plain files under their manifest names, so these must match the shipped
// manifest.
constexpr const char* modelFiles[] = {"qwen3-tts-0.6b.gguf", "qwen3-tts-tokenizer-f16.gguf"};

// The engine may leave a field null, and a std::string must not be built from a null pointer.
std::string copied(const char* text) { return text ? text : ""; }

}  // namespace

QuarnTTS::QuarnTTS(const QuarnEngineApi& engine, TTSLimits limits, std::shared_ptr<platform::AudioOutput> output)
    : TTSProvider("com.vexa.voice.cache", limits, std::move(output)), api_(engine) {}

std::filesystem::path QuarnTTS::modelDirectory() { return base::homeDir() / ".vexa" / "models" / "quarn-tts"; }

bool QuarnTTS::isInstalled() {
  auto dir = modelDirectory();
  std::error_code ec;
  // Only presence is checked, and a lookup that fails counts as missing; damaged files show up
  // when the engine is created.
  for (const char* file : modelFiles)
    if (!std::filesystem::exists(dir / file, ec)) return false;
  return true;
}

const std::vector<QuarnTTS::VoiceEntry>& QuarnTTS::availableVoices() const {
  // Read once, even with several threads calling; the list does not change afterwards, so
  // references and pointers into it stay valid. An empty result is kept as well.
  std::call_once(voicesRead_, [this] {
    int32_t count = api_.voiceCount();
    for (int32_t i = 0; i < count; ++i) {
      QttsVoiceInfo info{nullptr, nullptr, nullptr, nullptr, 0};
      if (api_.voiceGet(static_cast<uint32_t>(i), &info) != 0) continue;
      VoiceEntry entry{copied(info.id), copied(info.name), copied(info.lang), copied(info.gender), info.seed};
      if (!entry.id.empty()) voices_.push_back(std::move(entry));
    }
  });
  return voices_;
}

std::vector<std::string> QuarnTTS::voiceNames() const {
  std::vector<std::string> ids;
  for (const auto& voice : availableVoices()) ids.push_back(voice.id);
  return ids;
}

// Tries id, then language, then name, ignoring case, and falls back to the default voice. " EN "
// becomes "en" and, if no id matches, picks the first voice of that language.
std::optional<QuarnTTS::VoiceEntry> QuarnTTS::resolveVoice(const std::optional<std::string>& voice) const {
  const auto& voices = availableVoices();
  if (voices.empty()) return std::nullopt;
  auto byDefault = [&] {
    for (const auto& entry : voices)
      if (entry.id == defaultVoice()) return entry;
    return voices.front();
  };
  std::string trimmed = voice ? std::string(base::trimmed(*voice, " \t")) : "";
  if (trimmed.empty()) return byDefault();
  std::string key = base::unicodeLower(trimmed);
  std::map<std::string, const VoiceEntry*> byId;
  // emplace keeps the first of two ids that differ only in case.
  for (const auto& entry : voices) byId.emplace(base::unicodeLower(entry.id), &entry);
  if (auto it = byId.find(key); it != byId.end()) return *it->second;
  for (const auto& entry : voices)
    if (base::unicodeLower(entry.lang) == key) return entry;
  for (const auto& entry : voices)
    if (base::unicodeLower(entry.name) == key) return entry;
  return byDefault();
}

std::optional<std::string> QuarnTTS::cachedAudio(const std::string& text, const std::string& voice) {
  auto entry = resolveVoice(voice);
  if (!entry) return std::nullopt;
  // The key uses the resolved id, as in synthesize, so different spellings of a voice share one
  // clip.
  return cache_.find(ttsCacheKey(entry->id, text));
}

std::optional<std::string> QuarnTTS::synthesize(const std::string& text, const std::string& voice) {
  auto entry = resolveVoice(voice);
  if (!entry) {
    Log::error("tts", "Quarn TTS offers no voices");
    return std::nullopt;
  }
  std::string key = ttsCacheKey(entry->id, text);
  // Looked up before loading, so a cached clip needs neither models nor engine.
  if (auto cached = cache_.find(key)) return cached;
  if (auto error = engineQueue_.sync([this] { return loadEngine(); })) {
    Log::error("tts", *error);
    return std::nullopt;
  }
  auto clip = engineQueue_.sync([&] { return renderAudio(text, *entry); });
  // Failures are not stored, so the next call tries again.
  if (clip) cache_.store(key, *clip);
  return clip;
}

std::optional<std::string> QuarnTTS::speak(const std::string& text, const std::optional<std::string>& voice) {
  auto clip = synthesize(text, voice.value_or(defaultVoice()));
  if (!clip) return "Quarn TTS synthesis failed";
  return playAudio(*clip);
}

std::optional<std::string> QuarnTTS::loadEngine() {
  if (engine_) return std::nullopt;
  if (!isInstalled()) return "Quarn TTS models not downloaded. Open Settings \u2192 Voice \u2192 Download local voice.";
  // A failed creation leaves engine_ null, and the next call tries again.
  engine_ = api_.engineCreate(modelDirectory().c_str());
  if (!engine_) return "Failed to initialize Quarn TTS engine (models may be corrupt)";
  Log::info("tts", "local voice engine ready");
  return std::nullopt;
}

std::optional<std::string> QuarnTTS::renderAudio(const std::string& text, const VoiceEntry& voice) {
  if (!engine_) return std::nullopt;
  float* samples = nullptr;
  size_t count = 0;
  int32_t rate = 0;
  int32_t rc = api_.synthesize(engine_, text.c_str(), voice.lang.c_str(), voice.seed, &samples, &count, &rate);
  if (rc != 0 || !samples || count == 0 || rate <= 0) {
    // The engine's buffer has to go back to it even when the result is refused.
    if (samples) api_.freeAudio(samples, count);
    Log::error("tts", "qtts_synthesize failed rc=" + std::to_string(rc) + " len=" + std::to_string(count));
    return std::nullopt;
  }
  auto clip = wavData(samples, count, static_cast<uint32_t>(rate));
  // The clip owns its own bytes, so the samples can be released before it is used.
  api_.freeAudio(samples, count);
  if (!clip)
    Log::error("tts", "Quarn TTS clip too long for a WAV file: " + std::to_string(count) + " samples at " +
                          std::to_string(rate) + " Hz");
  return clip;
}

std::optional<std::string> QuarnTTS::wavData(const float* samples, size_t count, uint32_t sampleRate) {
  // A WAV header's 32-bit size field holds the data plus 36 bytes. The limit is 1073741814
  // samples; dividing avoids the overflow that multiplying count could cause.
  if (count > (std::numeric_limits<uint32_t>::max() - 36) / sizeof(float)) return std::nullopt;
  // Format 3 is WAV's floating-point format, here with one channel of 32 bits.
  return vexa::wavData(std::string_view(reinterpret_cast<const char*>(samples), count * sizeof(float)),
                       {3, 1, sampleRate, 32});
}

}  // namespace vexa
