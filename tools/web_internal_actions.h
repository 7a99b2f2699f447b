#pragma once
// The dispatcher's internal web names: "inject_webmcp", "web_scan",
// "web_action", "web_navigate", "web_content", "web_execute_js" and
// "fill_form". They reach pages without the web tool's session checks; the
// automation Chrome through the bridge a call's "target" picks, Safari and the
// user's own Chrome through page scripts.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "tools/handler_registry.h"

namespace vexa {
class CDPBridge;
class EmbeddingEngine;
class FlowRecorder;
class SessionManager;
class WebRouter;
}  // namespace vexa

namespace vexa::tools {

// Runs a page script in "safari", "chrome" (the user's own) or, for any other
// word, the browser the runner picks; the tab whose URL contains `url`, else
// the front one. Answers {"result", "raw"} or {"error", …}.
using PageScriptRunner =
    std::function<json(const std::string& script, const std::string& browser, const std::optional<std::string>& url)>;

// The bridge of a non-empty "target" when one is found for it, else the current one.
std::shared_ptr<CDPBridge> cdpBridgeForTarget(const json& arguments);

// The branches that run page scripts, apart from the dispatcher for their tests;
// Safari's page text is ranked against the goal by `engine`.
json webContentInSafari(const json& arguments, const PageScriptRunner& run, EmbeddingEngine& engine);
json executeJavaScript(const json& arguments, const PageScriptRunner& run);
json fillForm(const json& arguments, const PageScriptRunner& run);

// Registers the seven names under their own keys; "web_navigate" goes through
// `web` for a named browser and records its step in `flows`, and
// "web_content" picks its browser by the session's surfaces.
void registerInternalWebActions(HandlerRegistry& registry, WebRouter& web, FlowRecorder& flows,
                                SessionManager& session, EmbeddingEngine& engine);

}  // namespace vexa::tools
