#include "app/tool_router.h"

#include "app/streamable_http_registry.h"

namespace vexa {

ToolRouter& ToolRouter::shared() {
  static auto* router = new ToolRouter();
  return *router;
}

std::string ToolRouter::jsonText(const json& result) {
  if (auto text = base::writeJson(result)) return *text;
  return R"({"error":"json serialization failed"})";
}

bool ToolRouter::isNonErrorEntry(const std::string& key, const json&) { return key != "error"; }

json ToolRouter::mergeKeepingNew(const json&, const json& incoming) { return incoming; }

std::string ToolRouter::sessionIntent() {
  std::lock_guard lock(stateLock);
  return _sessionIntent;
}

void ToolRouter::setSessionIntent(std::string intent) {
  std::lock_guard lock(stateLock);
  _sessionIntent = std::move(intent);
}

std::optional<ToolFilter> ToolRouter::activeToolFilter() {
  std::lock_guard lock(stateLock);
  return _activeToolFilter;
}

void ToolRouter::setActiveToolFilter(std::optional<ToolFilter> filter) {
  {
    std::lock_guard lock(stateLock);
    _activeToolFilter = std::move(filter);
  }
  // Clients re-list on every change notice, even when the set is unchanged.
  StreamableHTTPRegistry::shared().broadcast("notifications/tools/list_changed");
}

void ToolRouter::resetSession() {
  bool hadFilter;
  {
    std::lock_guard lock(stateLock);
    hadFilter = _activeToolFilter.has_value();
    _sessionIntent.clear();
    _activeToolFilter.reset();
  }
  if (hadFilter) StreamableHTTPRegistry::shared().broadcast("notifications/tools/list_changed");
}

bool ToolRouter::sessionStartedByClient() {
  std::lock_guard lock(stateLock);
  return _sessionStartedByClient;
}

void ToolRouter::setSessionStartedByClient(bool started) {
  std::lock_guard lock(stateLock);
  _sessionStartedByClient = started;
}

}  // namespace vexa
