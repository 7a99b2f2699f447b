#include "base/json_fields.h"
#include "base/text.h"
#include "browser/cdp_bridge.h"
#include "resources/resource.h"

namespace vexa {
namespace {

constexpr const char* kClickRowDeclaration =
    "function(selector, match, column, index) { return window.__vexaCDP.clickRow(selector, match, column, index); }";
constexpr const char* kSelectRowsDeclaration =
    "function(selector, match, checked) { return window.__vexaCDP.selectRows(selector, match, checked); }";
constexpr const char* kSwitchTabDeclaration = "function(name) { return window.__vexaCDP.switchTab(name); }";
constexpr const char* kClickShortcutDeclaration =
    "function(id) { if (!window.__vexaCDP || !window.__vexaCDP.executeCommand) return { error: 'page-agent not "
    "injected; scan first' }; const result = window.__vexaCDP.executeCommand(id, 'click', {}) || {}; return "
    "Object.assign({ status: 'ok', via: 'simulateClick' }, result); }";

json optionalArgument(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

bool hasKeys(const json& match) { return match.is_object() && !match.empty(); }

// What exec's shortcut test compares: the code trimmed, one final ";" dropped.
std::string shortcutForm(const std::string& code) {
  std::string_view trimmed = base::trimmedUnicodeWhiteSpace(code);
  if (trimmed.ends_with(';')) trimmed = base::trimmedUnicodeWhiteSpace(trimmed.substr(0, trimmed.size() - 1));
  return std::string(trimmed);
}

}  // namespace

json CDPBridge::clickRow(const std::optional<std::string>& selector, const json& match,
                         const std::optional<std::string>& column, std::optional<int64_t> index) {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  if (!hasKeys(match) && !index)
    return json{{"error", "click_row requires 'match' (header:value) or 'index' (1-based row number)"}};
  ensurePageAgent();
  json reply = callFunction(*client, kClickRowDeclaration,
                            json::array({optionalArgument(selector), hasKeys(match) ? match : json::object(),
                                         optionalArgument(column), index ? json(*index) : json(nullptr)}));
  if (auto answer = resultObject(reply)) return *answer;
  return json{{"error", "click_row returned no data"}};
}

json CDPBridge::selectRows(const std::optional<std::string>& selector, const json& match, bool checked) {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  if (!hasKeys(match)) return json{{"error", "select_rows requires 'match' with at least one header:value pair"}};
  ensurePageAgent();
  json reply = callFunction(*client, kSelectRowsDeclaration, json::array({optionalArgument(selector), match, checked}));
  if (auto answer = resultObject(reply)) return *answer;
  return json{{"error", "select_rows returned no data"}};
}

json CDPBridge::switchTab(const std::string& name) {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  ensurePageAgent();
  json reply = callFunction(*client, kSwitchTabDeclaration, json::array({name}));
  if (auto answer = resultObject(reply)) return *answer;
  return json{{"error", "switchTab returned no data"}};
}

json CDPBridge::exec(int64_t elementId, const std::string& code) {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  std::string shortcut = shortcutForm(code);
  // Many framework handlers ignore a native click(); the agent's synthetic one reaches them.
  json reply = shortcut == "el.click()" || shortcut == "return el.click()"
                   ? callFunction(*client, kClickShortcutDeclaration, json::array({elementId}))
                   : callFunction(*client, std::string(resources::resource("page-agent/exec_user_code.js")),
                                  json::array({elementId, code}));
  if (auto answer = resultObject(reply)) return *answer;
  return json{{"error", "exec: no result"}};
}

json CDPBridge::evaluate(const std::string& expression) {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  json reply = client->send("Runtime.evaluate",
                            json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  if (const json* details = base::objectField(reply, "exceptionDetails")) {
    const json* exception = base::objectField(*details, "exception");
    std::optional<std::string> message = exception ? base::textField(*exception, "description") : std::nullopt;
    if (!message && exception) message = base::textField(*exception, "value");
    if (!message) message = base::textField(*details, "text");
    return json{{"error", message.value_or("JS exception")}, {"exception", *details}};
  }
  if (const json* result = base::objectField(reply, "result")) {
    if (auto value = result->find("value"); value != result->end()) return json{{"status", "ok"}, {"result", *value}};
    if (auto description = base::textField(*result, "description"))
      return json{{"status", "ok"}, {"result", *description}};
    return json{{"status", "ok"}, {"result", nullptr}};
  }
  if (auto error = base::textField(reply, "error")) return json{{"error", *error}};
  return json{{"status", "ok"}};
}

}  // namespace vexa
