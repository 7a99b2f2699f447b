#include "browser/cdp_bridge.h"

#include "resources/resource.h"

namespace vexa {

const std::string& CDPBridge::pageAgentScript() {
  static const std::string script(resources::resource("page-agent/page_agent.js"));
  return script;
}

json CDPBridge::pageSummary(const std::optional<std::string>&) {
  auto [client, pageUrl, pageTitle] =
      withState([](State& s) { return std::tuple(s.client, s.pageUrl, s.pageTitle); });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};

  // A dialog blocks the page's scripts, so a scan would only wait out its time.
  if (auto dialog = pendingDialogInfo()) {
    std::string type = base::textField(*dialog, "type").value_or("dialog");
    return json{{"url", pageUrl},
                {"title", pageTitle},
                {"elements", json::array()},
                {"tools", json::array()},
                {"element_count", 0},
                {"toolCount", 0},
                {"pending_dialog", *dialog},
                {"hint", "A native JS " + type +
                             " is open and blocking the page. Call `web { action: \"dialog\", decision: \"accept\" "
                             "| \"dismiss\", text?: \"...\" }` to resolve it, then retry."}};
  }

  json reply = evaluateInIsolatedWorld(*client, "({url: location.href, title: document.title})");
  if (reply.contains("error")) return reply;
  auto page = resultObject(reply).value_or(json::object());
  std::string url = base::textField(page, "url").value_or("");
  std::string title = base::textField(page, "title").value_or("");
  withState([&](State& s) {
    s.pageUrl = url;
    s.pageTitle = title;
  });
  return json{{"url", url},           {"title", title},     {"elements", json::array()},
              {"tools", json::array()}, {"element_count", 0}, {"toolCount", 0}};
}

}  // namespace vexa
