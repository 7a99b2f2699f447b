#include <pwd.h>

#include <filesystem>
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

// The page's own listeners learn of the file as if the user had picked it.
// The selector travels as a JSON literal, so quotes and line breaks in it
// reach the lookup intact.
std::string changeNotification(const std::string& selector) {
  return "(() => { const el = document.querySelector(" + CDPBridge::jsStringLiteral(selector) +
         "); if (!el) return JSON.stringify({notified: false}); "
         "el.dispatchEvent(new Event('change', {bubbles: true})); "
         "el.dispatchEvent(new Event('input', {bubbles: true})); "
         "return JSON.stringify({notified: true, name: (el.files && el.files[0]) ? el.files[0].name : null}); })()";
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

  json set = client->send("DOM.setFileInputFiles", json{{"files", json::array({file})}, {"nodeId", *nodeId}});
  if (auto error = set.find("error"); error != set.end())
    return json{{"error", "setFileInputFiles failed: " + (error->is_string() ? error->get<std::string>() : error->dump())}};

  client->send("Runtime.evaluate", json{{"expression", changeNotification(selector)}, {"returnByValue", true}});
  return json{{"status", "uploaded"}, {"selector", selector}, {"file", file}, {"transport", "cdp-dom"}};
}

}  // namespace vexa
