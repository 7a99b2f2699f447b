/*
 * Puts a local file into a file input chosen by selector, through the browser's DOM commands. The
 * path is expanded and checked first, then the element is found, watched for events, given the
 * file, and the watcher is told how it went. The remote objects made on the way share one group,
 * which is released before the result is returned. Each failure comes back as an error naming what
 * was missing.
 */
#include <pwd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fields.h"
#include "base/paths.h"
#include "browser/trusted_input.h"
#include "resources/resource.h"

namespace vexa {
namespace {

// "~" and "~/…" are this user's home, "~name" and "~name/…" that user's;
// any other path, relative ones included, is used as it is.
std::string expandedPath(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  size_t slash = path.find('/');
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  if (user.empty()) return base::expandingTildeInPath(path);
  // The entry's strings, the home directory among them, point into this buffer, so it has to live
  // until the result is built.
  std::vector<char> buffer(16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  // An unknown user is reported as success with a null result, so both are tested. The path then
  // stays as it was.
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return path;
  // For "~guest/a.txt" the slash is at 6, so the user is "guest" and "/a.txt" is appended to that
  // home.
  return std::string(found->pw_dir) + (slash == std::string::npos ? "" : path.substr(slash));
}

constexpr const char* kObjectGroup = "vexa-upload";

std::optional<std::string> objectIdOf(const json& reply, const char* field) {
  const json* object = base::objectField(reply, field);
  return object ? base::textField(*object, "objectId") : std::nullopt;
}

}  // namespace

json TrustedInput::uploadFile(const std::string& selector, const std::string& path) {
  static const std::string watchEvents(resources::resource("page-agent/upload_watch.js"));
  static const std::string notifyMissing(resources::resource("page-agent/upload_notify.js"));
  auto client = connectedClient();
  if (!client) return json{{"error", "CDP not connected"}};
  std::string file = expandedPath(path);
  // With an error code, exists returns false on a path it cannot examine where it would otherwise
  // throw.
  std::error_code ignored;
  if (!std::filesystem::exists(file, ignored)) return json{{"error", "File not found: " + file}};

  json document = client->send("DOM.getDocument");
  const json* root = base::objectField(document, "root");
  auto rootId = root ? base::integerField(*root, "nodeId") : std::nullopt;
  if (!rootId) return json{{"error", "DOM.getDocument returned no root"}};
  json found = client->send("DOM.querySelector", json{{"nodeId", *rootId}, {"selector", selector}});
  auto nodeId = base::integerField(found, "nodeId");
  // No match is reported as node 0, and a selector that does not parse brings no nodeId; both get
  // the same answer.
  if (!nodeId || *nodeId <= 0) return json{{"error", "Element not found: " + selector}};

  auto element = objectIdOf(client->send("DOM.resolveNode", json{{"nodeId", *nodeId}, {"objectGroup", kObjectGroup}}),
                            "object");
  // The watcher must be in place before the files are set, or it would miss the events. If it
  // cannot be installed, the upload goes ahead without it.
  auto counter = element ? objectIdOf(client->send("Runtime.callFunctionOn",
                                                   json{{"objectId", *element},
                                                        {"functionDeclaration", watchEvents},
                                                        {"objectGroup", kObjectGroup}}),
                                      "result")
                         : std::nullopt;
  json set = client->send("DOM.setFileInputFiles", json{{"files", json::array({file})}, {"nodeId", *nodeId}});
  bool failed = set.contains("error");
  if (counter)
    client->send("Runtime.callFunctionOn", json{{"objectId", *counter},
                                                {"functionDeclaration", failed ? "function() { this.stop(); }"
                                                                               : notifyMissing}});
  // Released before the failure is looked at, so both outcomes free the page's objects.
  client->send("Runtime.releaseObjectGroup", json{{"objectGroup", kObjectGroup}});
  if (failed) {
    const json& error = set["error"];
    std::string text = error.is_string() ? error.get<std::string>() : error.dump();
    return json{{"error", "setFileInputFiles failed: " + text}};
  }
  return json{{"status", "uploaded"}, {"selector", selector}, {"file", file}, {"transport", "cdp-dom"}};
}

}  // namespace vexa
