#include "app/app_services.h"
#include "ax/session_manager.h"
#include "embedding/embedding_engine.h"
#include "embedding/vexa_catalog.h"
#include "extensions/extension_manager.h"
#include "speech/tts_manager.h"
#include "tools/intent_classifier.h"
#include "tools/intent_runner.h"
#include "tools/note_embedding_engine.h"
#include "tools/tool_groups.h"

namespace vexa {

AppServices liveAppServices() {
  AppServices services;
  services.targetAppBundleId = []() -> std::optional<std::string> {
    auto app = SessionManager::shared().targetAppSnapshot();
    return app ? app->bundleIdentifier : std::nullopt;
  };
  services.endSession = [] { SessionManager::shared().endSession(std::nullopt, std::nullopt); };
  services.clearTips = [] { NoteEmbeddingEngine::shared().clearTips(); };
  services.startExtensions = [] { ExtensionManager::shared().startAll(); };
  services.loadSpeechConfig = [] { TTSManager::shared().loadConfig(); };
  services.loadEmbeddingEngine = [] { EmbeddingEngine::shared().load(); };
  services.loadSemanticCatalogue = [] { VexaCatalog::shared().load(); };
  services.warmUpToolGroups = [] { ToolGroupRouter::shared().warmUp(); };
  services.warmUpIntentClassifier = [] { IntentClassifier::warmUp(); };
  services.backfillIntentEmbeddings = [] { IntentRunner::backfillEmbeddings(); };
  services.shutdownEmbeddingEngine = [] { EmbeddingEngine::shared().shutdown(); };
  return services;
}

}  // namespace vexa
