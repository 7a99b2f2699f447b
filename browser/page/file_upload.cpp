#include <pwd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fields.h"
#include "base/paths.h"
#include "browser/cdp_bridge.h"

namespace vexa {
namespace {

// "~" and "~/…" are this user's home, "~name" and "~name/…" that user's;
// any other path, relative ones included, is used as it is.
std::string expandedPath(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  size_t slash = path.find('/');
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  if (user.empty()) return base::expandingTildeInPath(path);
  std::vector<char> buffer(16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return path;
  return std::string(found->pw_dir) + (slash == std::string::npos ? "" : path.substr(slash));
}

// Called on the input element: counts the input and change events the
// browser dispatches itself as it sets the files; answers the counter.
constexpr const char* kWatchEvents = R"(function() {
  const el = this, seen = {input: 0, change: 0};
  const mark = (e) => { if (e.target === el) seen[e.type]++; };
  for (const type of ['input', 'change']) el.addEventListener(type, mark, true);
  return {el, seen, stop() { for (const type of ['input', 'change']) el.removeEventListener(type, mark, true); }};
})";

// Called on the counter: the page's own listeners learn of the file as if
// the user had picked it, each event once, so only what the browser left
// out is dispatched.
constexpr const char* kNotifyMissing = R"(function() {
  this.stop();
  for (const type of ['change', 'input'])
    if (!this.seen[type]) this.el.dispatchEvent(new Event(type, {bubbles: true}));
})";

constexpr const char* kObjectGroup = "vexa-upload";

std::optional<std::string> objectIdOf(const json& reply, const char* field) {
  const json* object = base::objectField(reply, field);
  return object ? base::textField(*object, "objectId") : std::nullopt;
}

}  // namespace

json CDPBridge::uploadFile(const std::string& selector, const std::string& path) {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  std::string file = expandedPath(path);
  std::error_code ignored;
  if (!std::filesystem::exists(file, ignored)) return json{{"error", "File not found: " + file}};

  json document = client->send("DOM.getDocument");
  const json* root = base::objectField(document, "root");
  auto rootId = root ? base::integerField(*root, "nodeId") : std::nullopt;
  if (!rootId) return json{{"error", "DOM.getDocument returned no root"}};
  json found = client->send("DOM.querySelector", json{{"nodeId", *rootId}, {"selector", selector}});
  auto nodeId = base::integerField(found, "nodeId");
  if (!nodeId || *nodeId <= 0) return json{{"error", "Element not found: " + selector}};

  auto element = objectIdOf(client->send("DOM.resolveNode", json{{"nodeId", *nodeId}, {"objectGroup", kObjectGroup}}),
                            "object");
  auto counter = element ? objectIdOf(client->send("Runtime.callFunctionOn",
                                                   json{{"objectId", *element},
                                                        {"functionDeclaration", kWatchEvents},
                                                        {"objectGroup", kObjectGroup}}),
                                      "result")
                         : std::nullopt;
  json set = client->send("DOM.setFileInputFiles", json{{"files", json::array({file})}, {"nodeId", *nodeId}});
  bool failed = set.contains("error");
  if (counter)
    client->send("Runtime.callFunctionOn", json{{"objectId", *counter},
                                                {"functionDeclaration", failed ? "function() { this.stop(); }"
                                                                               : kNotifyMissing}});
  client->send("Runtime.releaseObjectGroup", json{{"objectGroup", kObjectGroup}});
  if (failed) {
    const json& error = set["error"];
    std::string text = error.is_string() ? error.get<std::string>() : error.dump();
    return json{{"error", "setFileInputFiles failed: " + text}};
  }
  return json{{"status", "uploaded"}, {"selector", selector}, {"file", file}, {"transport", "cdp-dom"}};
}

}  // namespace vexa
