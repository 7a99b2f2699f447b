#pragma once
// Spaces held in memory: tests set the layout and window lists and read back
// the requests that were sent and the pauses that were asked for.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/spaces.h"

namespace vexa::platform::fake {

class FakeSpaces : public Spaces {
 public:
  std::mutex mutex;  // guards every field below
  int workspaceError = 0;
  std::int32_t workspace = 1;
  std::optional<std::vector<DisplaySpaces>> layout;
  std::optional<std::vector<SpaceWindow>> allWindows;
  std::optional<std::vector<SpaceWindow>> onScreenWindows;
  std::map<std::uint32_t, std::int32_t> windowSpaces;  // windows missing here fail the query
  bool canSend = true;
  // Each sent request as text: "move <window> <space>", "switch <space>", "new".
  std::vector<std::string> sent;
  std::vector<double> sleeps;
  int windowListReads = 0;

  int currentWorkspace(std::int32_t& out) override {
    std::lock_guard lock(mutex);
    if (workspaceError != 0) return workspaceError;
    out = workspace;
    return 0;
  }
  std::optional<std::vector<DisplaySpaces>> managedDisplaySpaces() override {
    std::lock_guard lock(mutex);
    return layout;
  }
  std::optional<std::vector<SpaceWindow>> windowList(WindowListScope scope) override {
    std::lock_guard lock(mutex);
    ++windowListReads;
    return scope == WindowListScope::all ? allWindows : onScreenWindows;
  }
  int windowWorkspace(std::uint32_t window, std::int32_t& out) override {
    std::lock_guard lock(mutex);
    auto it = windowSpaces.find(window);
    if (it == windowSpaces.end()) return 1000;
    out = it->second;
    return 0;
  }
  void moveWindowToSpace(std::uint32_t window, std::int64_t space) override {
    std::lock_guard lock(mutex);
    sent.push_back("move " + std::to_string(window) + " " + std::to_string(space));
  }
  bool requestSwitch(std::int64_t space) override {
    std::lock_guard lock(mutex);
    if (!canSend) return false;
    sent.push_back("switch " + std::to_string(space));
    return true;
  }
  bool requestNewSpace() override {
    std::lock_guard lock(mutex);
    if (!canSend) return false;
    sent.push_back("new");
    return true;
  }
  void sleep(double seconds) override {
    std::lock_guard lock(mutex);
    sleeps.push_back(seconds);
  }
};

}  // namespace vexa::platform::fake
