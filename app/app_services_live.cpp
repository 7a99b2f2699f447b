#include "app/app_services.h"
#include "ax/session_manager.h"
#include "embedding/embedding_engine.h"

namespace vexa {

AppServices liveAppServices() {
  AppServices services;
  services.targetAppBundleId = []() -> std::optional<std::string> {
    auto app = SessionManager::shared().targetAppSnapshot();
    return app ? app->bundleIdentifier : std::nullopt;
  };
  services.loadEmbeddingEngine = [] { EmbeddingEngine::shared().load(); };
  services.shutdownEmbeddingEngine = [] { EmbeddingEngine::shared().shutdown(); };
  return services;
}

}  // namespace vexa
