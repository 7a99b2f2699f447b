/*
 * Handles the three speech tools: choosing a provider, speaking a line and caching clips ahead of
 * time. Each handler checks its arguments first and answers a JSON error before touching the
 * manager's state, then passes the work to the shared speech manager. The provider set by the
 * first tool is the one the other two work with. Spoken lines are also recorded as flow steps,
 * while configuring and prefetching are not.
 */
#include "base/log.h"
#include "base/error_result.h"
#include "base/shared_config.h"
#include "speech/tts_manager.h"
#include "stores/flow_recorder.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"

namespace vexa::tools {
namespace {

using base::error;

// An id that names no provider would otherwise be stored and answered
// "configured" although nothing changed.
json configureTts(const json& arguments, TTSManager& manager) {
  auto provider = textArgument(arguments, "provider");
  if (!provider) return error("missing 'provider'");
  std::string apiKey = textOrEmpty(arguments, "api_key");
  if (apiKey.empty()) return error("missing 'api_key'");
  if (!manager.isRegistered(*provider))
    return error("unknown provider '" + *provider + "' \u2014 use elevenlabs, openai, gemini, deepgram or quarn");
  // The running manager switches before the file is written, so the new provider is in use even
  // when saving fails.
  manager.configure(*provider, apiKey, true);
  // The answer does not depend on the file: a failed write is only logged.
  auto written = base::updateSharedConfig([&](json& config) {
    // Only these two entries are assigned, the key under a name built from the provider, such as
    // "openai_api_key", so keys saved for other providers stay.
    config["tts_provider"] = *provider;
    config[*provider + "_api_key"] = apiKey;
  });
  if (!written) Log::error("tts", "config.json not written: " + written.error());
  return {{"status", "configured"}, {"provider", *provider}, {"voices", manager.voiceNames()}};
}

json speak(const json& arguments, TTSManager& manager, FlowRecorder& flows) {
  auto text = textArgument(arguments, "text");
  if (!text) return error("missing 'text'");
  // The manager returns a message only on failure, so a line that was not spoken is never recorded
  // as a step.
  if (auto failure = manager.speak(*text, textArgument(arguments, "voice"))) return error(*failure);
  flows.recordStep("speak", arguments);
  return {{"status", "spoken"}, {"text", *text}, {"provider", manager.activeProviderId()}};
}

// One element that is not an object disqualifies the whole array, and prefetchAudio then turns to
// "text". An empty array passes.
bool isArrayOfObjects(const json* value) {
  if (!value || !value->is_array()) return false;
  for (const auto& element : *value)
    if (!element.is_object()) return false;
  return true;
}

json prefetchAudio(const json& arguments, TTSManager& manager) {
  // Read once, so all lines without a voice of their own share the same one.
  const std::string defaultVoice = manager.defaultVoice();
  std::vector<PrefetchItem> items;
  auto lines = arguments.find("lines");
  if (lines != arguments.end() && isArrayOfObjects(&*lines)) {
    for (const auto& line : *lines) {
      std::string text = textOrEmpty(line, "text");
      if (!text.empty()) items.push_back({text, textArgument(line, "voice").value_or(defaultVoice)});
    }
  } else if (std::string text = textOrEmpty(arguments, "text"); !text.empty()) {
    items.push_back({text, textArgument(arguments, "voice").value_or(defaultVoice)});
  } else {
    return error("prefetch requires 'lines' array or 'text'");
  }
  // Queued clips would all fail unseen; the call answers what speak would.
  if (!manager.hasProvider()) return error(TTSManager::noVoiceMessage());
  // Counted before the items are moved away, and captured by value below because the callback may
  // run after this call has returned. Lines with empty text were skipped and are not in the count.
  const size_t total = items.size();
  manager.prefetchAsync(std::move(items), [total](PrefetchCounts counts) {
    Log::info("tts", "Prefetch progress: " + std::to_string(counts.succeeded) + " succeeded, " +
                         std::to_string(counts.failed) + " failed of " + std::to_string(total));
  });
  return {{"status", "prefetching"},
          {"queued", total},
          {"message",
           "Audio is being cached in the background. Proceed with your script \u2014 speak actions will wait for "
           "their clip if not yet ready."}};
}

}  // namespace

// The handlers hold references, so the manager and the recorder must outlive the registry.
void registerSpeechHandlers(HandlerRegistry& registry, TTSManager& speech, FlowRecorder& flows) {
  registry.add("configure_tts", [&speech](const Call& call) { return configureTts(call.arguments, speech); });
  registry.add("speak", [&speech, &flows](const Call& call) { return speak(call.arguments, speech, flows); });
  registry.add("prefetch_audio", [&speech](const Call& call) { return prefetchAudio(call.arguments, speech); });
}

}  // namespace vexa::tools
