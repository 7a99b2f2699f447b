#pragma once
// Next-step help after an action: a page refreshed once it has settled, and
// the tool of the current surface closest in meaning to the agent's intent.
#include <optional>
#include <string>
#include <vector>

#include "assist/tool_clock.h"
#include "base/json.h"

namespace vexa {

class BrowserPage;
class EmbeddingEngine;
class SessionManager;

// What the web rows ask of next-step help; their tests hand in a fake.
class NextStepHelp {
 public:
  virtual ~NextStepHelp() = default;
  // {} or {"suggested_next": {"tool": name}}; the call's intent wins over the
  // session's.
  virtual json addSuggestion(const std::string& toolName, const json& result,
                             const std::optional<std::string>& intent, const std::string& sessionIntent) = 0;
  // The result with "url", "title", "tool_count" and "idle_wait" of the page
  // as it stands once its network is quiet; unchanged when there is no page.
  virtual json refreshAfterFill(const json& result, const std::string& toolName) = 0;
};

class SuggestNext final : public NextStepHelp {
 public:
  struct Services {
    EmbeddingEngine& engine;
    SessionManager& session;
    BrowserPage& page;
    ToolClock clock;
  };

  explicit SuggestNext(Services services);

  json addSuggestion(const std::string& toolName, const json& result, const std::optional<std::string>& intent,
                     const std::string& sessionIntent) override;
  json refreshAfterFill(const json& result, const std::string& toolName) override;

  static bool isPageChangingAction(const std::string& toolName);

 private:
  std::vector<std::string> availableToolNames();
  json pollForReaction(json summary, size_t toolCountBefore);

  Services services_;
};

}  // namespace vexa
