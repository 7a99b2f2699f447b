#pragma once
// The router's session state: the intent an agent declared at session start,
// the tool filter that intent narrowed "tools/list" to, and whether the client
// started the session. One instance lives as long as the server; handlers
// reach it through their DispatchContext.
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vexa::tools {

using ToolFilter = std::set<std::string>;

class RouterSession {
 public:
  // listChanged tells the clients to list the tools again; it runs after the
  // state is stored, never under the lock.
  explicit RouterSession(std::function<void()> listChanged = {});

  std::string sessionIntent();
  void setSessionIntent(std::string intent);

  std::optional<ToolFilter> activeToolFilter();
  // Announces the change every time, even when the filter is the one in place.
  void setActiveToolFilter(std::optional<ToolFilter> filter);

  // Clears the intent and the filter; announces only when a filter was set.
  void resetSession();

  bool sessionStartedByClient();
  void setSessionStartedByClient(bool started);

 private:
  const std::function<void()> listChanged_;

  std::mutex stateLock_;
  std::string sessionIntent_;                   // guarded by stateLock_
  std::optional<ToolFilter> activeToolFilter_;  // guarded by stateLock_
  bool sessionStartedByClient_ = false;         // guarded by stateLock_
};

}  // namespace vexa::tools
