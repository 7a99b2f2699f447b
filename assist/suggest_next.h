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

class SuggestNext {
 public:
  struct Services {
    EmbeddingEngine& engine;
    SessionManager& session;
    BrowserPage& page;
    ToolClock clock;
  };

  static SuggestNext& shared();
  explicit SuggestNext(Services services);

  // {} or {"suggested_next": {"tool": name}}; the call's intent wins over the
  // session's.
  json addSuggestion(const std::string& toolName, const json& result, const std::optional<std::string>& intent,
                     const std::string& sessionIntent);
  // The result with "url", "title", "tool_count" and "idle_wait" of the page
  // as it stands once its network is quiet; unchanged when there is no page.
  json refreshAfterFill(const json& result, const std::string& toolName);

  static bool isPageChangingAction(const std::string& toolName);

 private:
  std::vector<std::string> availableToolNames();
  json pollForReaction(json summary, size_t toolCountBefore);

  Services services_;
};

}  // namespace vexa
