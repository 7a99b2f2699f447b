#pragma once
// An in-memory accessibility tree for tests, described in JSON:
//
//   {"apps": [{"pid": 101, "tree": NODE}]}
//
// NODE is an object whose members are
//   "id"                      name used by links, effects and the logs
//   "role", "subrole", "title", "description", "identifier", "help",
//   "placeholder", "value", "enabled", "focused", "selected"
//                             the AX attributes of the same meaning
//   "position": [x, y], "size": [w, h]
//   "attributes": {...}       any further attribute, by its AX name
//   "links": {"AXFocusedWindow": "id", "AXWindows": ["id", ...]}
//                             attributes that refer to other nodes
//   "fail": ["AXTitle", ...]  attributes whose read fails (-25204)
//   "settable": ["AXValue"]   attributes that accept writes (default: AXFocused,
//                             AXSelected, AXPosition, AXSize, and AXValue of
//                             text fields, text areas, combo boxes, sliders)
//   "actions": ["AXPress"]    names the element lists
//   "on": {"AXPress": REACTION}
//   "children": [NODE, ...]
// REACTION: {"result": -25206} answers that code and does nothing; otherwise
// the action succeeds and runs "effects", a list of
//   {"set": "id", "attribute": "AXValue", "value": V}
//   {"remove": "id"}
//   {"add": NODE, "parent": "id"}
//   {"notify": "AXValueChanged"}
// An action the element lists without a reaction succeeds and does nothing;
// one it does not list answers -25206.
//
// An application node's "AXWindows" defaults to its children of role
// AXWindow. Every read, write and action is logged for tests to inspect.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace vexa::platform::fake {

struct FakeReaction {
  AXError result = AXError::success;
  json effects = json::array();
};

struct FakeNode {
  std::string id;
  pid_t pid = 0;
  std::map<std::string, AXValue> attributes;
  std::map<std::string, std::vector<std::string>> links;  // attribute -> node ids
  std::set<std::string> failing;
  std::optional<std::set<std::string>> settable;
  std::vector<std::string> actions;
  std::map<std::string, FakeReaction> reactions;
  std::vector<std::shared_ptr<FakeNode>> children;
  std::weak_ptr<FakeNode> parent;

  std::string role() const;
  bool isSettable(const std::string& attribute) const;
};

struct FakeAccessEntry {
  std::string node;
  std::string what;  // "read AXValue", "set AXFocused", "perform AXPress"
};

class FakeAccessibility : public Accessibility {
 public:
  FakeAccessibility() = default;

  static std::shared_ptr<FakeAccessibility> fromFixture(const std::filesystem::path& file);
  static std::shared_ptr<FakeAccessibility> fromJson(const json& fixture);

  // Adds an application whose root node is built from NODE.
  std::shared_ptr<FakeNode> addApplication(pid_t pid, const json& tree);
  static std::shared_ptr<FakeNode> makeNode(pid_t pid, const json& description);
  static void appendChild(const std::shared_ptr<FakeNode>& parent, std::shared_ptr<FakeNode> child);

  std::shared_ptr<FakeNode> node(const std::string& id);
  AXElementRef element(const std::string& id);
  std::string idOf(const AXElementRef& element) const;

  // Sends a notification to every observer of the process that registered it.
  void notify(pid_t pid, const std::string& notification);

  // Runs before every attribute read: lets a test advance a clock.
  void setReadHook(std::function<void()> hook);

  std::vector<FakeAccessEntry> log();
  int count(const std::string& node, const std::string& what);
  void clearLog();
  // Benchmarks turn the log off so it does not weigh on the figures.
  void setLogging(bool on);

  void setTrusted(bool trusted) { trusted_ = trusted; }
  // A busy service: answersWithin gives up at once.
  void setBusy(bool busy) { busy_ = busy; }
  void setObserverCreationFails(bool fails) { observerFails_ = fails; }
  void setRegistrationFails(const std::string& notification) { failingRegistrations_.insert(notification); }
  std::set<std::string> registeredNotifications(pid_t pid);

  bool isProcessTrusted() override { return trusted_; }
  std::string trustHint() override { return "fake backend"; }
  bool answersWithin(std::chrono::milliseconds) override { return !busy_; }
  AXElementRef applicationElement(pid_t pid) override;
  AXError createObserver(pid_t pid, NotificationCallback callback,
                         std::unique_ptr<AXObserver>& observer) override;

 private:
  friend class FakeElement;
  friend class FakeObserver;

  struct ObserverEntry {
    pid_t pid;
    NotificationCallback callback;
    std::set<std::string> names;
  };

  void record(const std::string& node, std::string what);
  void runHook();
  void applyEffects(pid_t pid, const json& effects);
  std::shared_ptr<FakeNode> findLocked(const std::string& id);

  std::recursive_mutex mutex_;  // guards every member below and the nodes
  std::map<pid_t, std::shared_ptr<FakeNode>> apps_;
  std::vector<FakeAccessEntry> log_;
  std::function<void()> readHook_;
  bool logging_ = true;
  bool trusted_ = true;
  bool busy_ = false;
  bool observerFails_ = false;
  std::set<std::string> failingRegistrations_;
  std::map<int, ObserverEntry> observers_;
  int nextObserver_ = 1;
};

}  // namespace vexa::platform::fake
