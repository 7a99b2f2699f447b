/*
 * Holds the speech providers by id and sends each speaking, caching and voice call to the one that
 * resolvedProvider picks at that moment. The provider map is const and read without a lock; the
 * active id can change and is guarded by activeLock_. Being active and being able to work are
 * separate: when the active provider is not configured, calls go to a fallback. loadConfig fills
 * in keys and the active id from the user's file.
 */
#include "speech/tts_manager.h"

#include "base/file_util.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"

namespace vexa {
namespace {

constexpr const char* resolutionOrder[] = {"elevenlabs", "openai", "gemini", "deepgram", "quarn"};
// The ids for which loadConfig looks up a key, such as "openai_api_key"; it reads none for quarn.
constexpr const char* keyedProviders[] = {"elevenlabs", "openai", "gemini", "deepgram"};

std::map<std::string, std::shared_ptr<TTSProvider>> byId(std::vector<std::shared_ptr<TTSProvider>> providers) {
  std::map<std::string, std::shared_ptr<TTSProvider>> map;
  // std::move is only a cast here: the pointer is taken inside emplace, after providerId() has
  // been called. If two providers share an id, the first is kept.
  for (auto& provider : providers) map.emplace(provider->providerId(), std::move(provider));
  return map;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

TTSManager::TTSManager(std::vector<std::shared_ptr<TTSProvider>> providers) : providers_(byId(std::move(providers))) {}

const std::string& TTSManager::noVoiceMessage() {
  static const std::string message =
      "No voice configured. Add an ElevenLabs or OpenAI API key in Settings \u2192 Voice, or set tts_provider=quarn "
      "after downloading the local models.";
  return message;
}

// With quarn active but lacking its models, and only an OpenAI key set, this returns openai. The
// active id is left as it is, so the user's choice takes over once it is configured.
std::shared_ptr<TTSProvider> TTSManager::resolvedProvider() {
  if (auto active = provider(activeProviderId()); active && active->isConfigured()) return active;
  for (const char* id : resolutionOrder)
    if (auto candidate = provider(id); candidate && candidate->isConfigured()) return candidate;
  return nullptr;
}

bool TTSManager::isLocal() {
  auto resolved = resolvedProvider();
  // Without the first test, a manager with no quarn and nothing configured would compare null with
  // null and call itself local.
  return resolved && resolved == provider("quarn");
}

bool TTSManager::hasProvider() { return resolvedProvider() != nullptr; }

std::optional<std::string> TTSManager::speak(const std::string& text, const std::optional<std::string>& voice) {
  auto resolved = resolvedProvider();
  // A returned text is an error here and nothing means success, whereas synthesize returns nothing
  // when there is no provider.
  if (!resolved) return noVoiceMessage();
  return resolved->speak(text, voice);
}

std::optional<std::string> TTSManager::synthesize(const std::string& text, const std::string& voice) {
  auto resolved = resolvedProvider();
  return resolved ? resolved->synthesize(text, voice) : std::nullopt;
}

PrefetchCounts TTSManager::prefetch(const std::vector<PrefetchItem>& items) {
  auto resolved = resolvedProvider();
  // Without a provider all items count as failed: three items give {0, 3}.
  return resolved ? resolved->prefetch(items) : PrefetchCounts{0, static_cast<int>(items.size())};
}

void TTSManager::prefetchAsync(std::vector<PrefetchItem> items, PrefetchProgress progress) {
  auto resolved = resolvedProvider();
  if (!resolved) {
    if (progress) progress({0, static_cast<int>(items.size())});
    return;
  }
  resolved->prefetchAsync(std::move(items), std::move(progress));
}

std::optional<std::string> TTSManager::cachedAudio(const std::string& text, const std::string& voice) {
  auto resolved = resolvedProvider();
  return resolved ? resolved->cachedAudio(text, voice) : std::nullopt;
}

void TTSManager::clearCache() {
  // Clears the provider resolved now; the others are not asked to clear theirs.
  if (auto resolved = resolvedProvider()) resolved->clearCache();
}

std::vector<std::string> TTSManager::voiceNames() {
  auto resolved = resolvedProvider();
  return resolved ? resolved->voiceNames() : std::vector<std::string>{};
}

std::string TTSManager::defaultVoice() {
  auto resolved = resolvedProvider();
  return resolved ? resolved->defaultVoice() : "brian";
}

std::shared_ptr<TTSProvider> TTSManager::provider(const std::string& id) {
  auto it = providers_.find(id);
  return it == providers_.end() ? nullptr : it->second;
}

std::vector<std::string> TTSManager::providerIds() {
  std::vector<std::string> ids;
  for (const auto& [id, provider] : providers_) ids.push_back(id);
  return ids;
}

std::string TTSManager::activeProviderId() const {
  std::lock_guard guard(activeLock_);
  return activeProviderId_;
}

// Callers check the id first, which keeps activeProviderId_ a registered one.
void TTSManager::setActive(const std::string& id) {
  std::lock_guard guard(activeLock_);
  activeProviderId_ = id;
}

void TTSManager::setActiveProvider(const std::string& id) {
  if (!isRegistered(id)) {
    Log::error("tts-manager", "Unknown provider: " + id);
    return;
  }
  setActive(id);
  Log::info("tts-manager", "Active TTS provider set to: " + id);
}

void TTSManager::configure(const std::string& id, const std::string& apiKey, bool makeActive) {
  auto target = provider(id);
  if (!target) {
    Log::error("tts-manager", "Unknown provider: " + id);
    return;
  }
  // The key is set even when makeActive is false. The log line below names the id but not the key.
  target->configure(apiKey);
  if (makeActive) setActive(id);
  Log::info("tts-manager", "Configured " + id + ", active=" + boolText(makeActive));
}

void TTSManager::loadConfig() {
  auto text = base::readFile(base::homeDir() / ".vexa" / "config.json");
  if (!text) return;
  auto config = base::parseJson(*text);
  // With no file, broken JSON or a top level that is not an object, the defaults stay and nothing
  // is logged here.
  if (!config || !config->is_object()) return;
  for (const char* id : keyedProviders) {
    auto key = base::textField(*config, std::string(id) + "_api_key");
    // Goes to the provider itself, so the active id is not touched. This counts on the four keyed
    // ids being registered.
    if (key && !key->empty()) provider(id)->configure(*key);
  }
  // An unregistered name is ignored, and case matters: "OpenAI" is not "openai".
  if (auto chosen = base::textField(*config, "tts_provider"); chosen && isRegistered(*chosen)) setActive(*chosen);
  Log::info("tts-manager", "Loaded config. Active provider: " + activeProviderId() +
                               ", configured: " + boolText(hasProvider()));
}

}  // namespace vexa
