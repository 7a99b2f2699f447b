/*
 * Plays an accessibility tree from JSON for tests, records the calls made on it and acts out
 * scripted reactions. FakeAccessibility owns the trees, the log and the observer table behind one
 * mutex; FakeElement and FakeObserver are thin handles that point back to it, so it must outlive
 * them. An action goes from performAction to applyEffects, which changes the tree, and then to
 * notify, which calls the observers. The read hook and the observers' callbacks run with the mutex
 * released, so they may call back into the fake.
 */
#include "platform/fake/fake_accessibility.h"

#include <fstream>

namespace vexa::platform::fake {
namespace {

// Short fixture keys and the attributes they set. makeNode applies these before the "attributes"
// object, so a full name given there wins.
const std::map<std::string, std::string>& shorthandAttributes() {
  static const std::map<std::string, std::string> names = {
      {"role", "AXRole"},
      {"subrole", "AXSubrole"},
      {"title", "AXTitle"},
      {"description", "AXDescription"},
      {"identifier", "AXIdentifier"},
      {"help", "AXHelp"},
      {"placeholder", "AXPlaceholderValue"},
      {"value", "AXValue"},
      {"enabled", "AXEnabled"},
      {"focused", "AXFocused"},
      {"selected", "AXSelected"},
  };
  return names;
}

// Numbers all become double, so 3 is stored as 3.0; null, arrays and objects stay JSON.
AXValue valueFromJson(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>();
  return v;
}

}  // namespace

std::string FakeNode::role() const {
  auto it = attributes.find("AXRole");
  if (it == attributes.end()) return "";
  if (auto s = std::get_if<std::string>(&it->second)) return *s;
  return "";
}

bool FakeNode::isSettable(const std::string& attribute) const {
  // A "settable" list in the fixture replaces the defaults below entirely: an empty one makes even
  // AXFocused read-only.
  if (settable) return settable->count(attribute) > 0;
  if (attribute == "AXFocused" || attribute == "AXSelected" || attribute == "AXPosition" ||
      attribute == "AXSize")
    return true;
  if (attribute == "AXValue") {
    static const std::set<std::string> editable = {"AXTextField", "AXTextArea", "AXSecureTextField",
                                                   "AXComboBox", "AXSlider"};
    return editable.count(role()) > 0;
  }
  return false;
}

// A handle on a shared node. Reads that return elements make new handles, so two handles on one
// node are different objects; idOf tells which node one stands for.
class FakeElement : public AXUIElement {
 public:
  FakeElement(FakeAccessibility* owner, std::shared_ptr<FakeNode> node)
      : owner_(owner), node_(std::move(node)) {}

  const std::shared_ptr<FakeNode>& node() const { return node_; }

  AXError copyAttributeValue(const std::string& attribute, AXValue& value) override {
    // Runs before the lock, since runHook takes the mutex itself. A change the hook makes to the
    // tree is visible to this very read.
    owner_->runHook();
    std::lock_guard lock(owner_->mutex_);
    // Recorded ahead of the failure check, so failed reads are counted too.
    owner_->record(node_->id, "read " + attribute);
    if (node_->failing.count(attribute)) return AXError::cannotComplete;
    if (attribute == "AXChildren") {
      std::vector<AXElementRef> children;
      for (auto& c : node_->children) children.push_back(std::make_shared<FakeElement>(owner_, c));
      value = std::move(children);
      return AXError::success;
    }
    if (attribute == "AXParent") {
      auto parent = node_->parent.lock();
      if (!parent) return AXError::noValue;
      value = AXElementRef(std::make_shared<FakeElement>(owner_, parent));
      return AXError::success;
    }
    // Links hold ids that are looked up at each read, so a node removed since then drops out. A
    // link takes precedence over a plain attribute of the same name, but AXChildren and AXParent
    // are answered above and ignore links.
    if (auto link = node_->links.find(attribute); link != node_->links.end()) {
      std::vector<AXElementRef> found;
      for (auto& id : link->second)
        if (auto n = owner_->findLocked(id)) found.push_back(std::make_shared<FakeElement>(owner_, n));
      // These two are lists and succeed even when empty; other links give their first node found,
      // or noValue.
      if (attribute == "AXWindows" || attribute == "AXSelectedChildren") {
        value = std::move(found);
        return AXError::success;
      }
      if (found.empty()) return AXError::noValue;
      value = found.front();
      return AXError::success;
    }
    // Without a link, the windows are the application's direct children with the role AXWindow.
    if (attribute == "AXWindows" && node_->role() == "AXApplication") {
      std::vector<AXElementRef> windows;
      for (auto& c : node_->children)
        if (c->role() == "AXWindow") windows.push_back(std::make_shared<FakeElement>(owner_, c));
      value = std::move(windows);
      return AXError::success;
    }
    auto it = node_->attributes.find(attribute);
    if (it == node_->attributes.end()) return AXError::noValue;
    value = it->second;
    return AXError::success;
  }

  AXError setAttributeValue(const std::string& attribute, const AXValue& value) override {
    std::lock_guard lock(owner_->mutex_);
    // The log shows text, numbers, booleans and JSON with their value, as in "set AXValue=hi";
    // other kinds appear by attribute name alone.
    std::string shown = attribute;
    if (auto s = std::get_if<std::string>(&value)) shown += "=" + *s;
    if (auto d = std::get_if<double>(&value)) shown += "=" + json(*d).dump();
    if (auto b = std::get_if<bool>(&value)) shown += *b ? "=true" : "=false";
    if (auto j = std::get_if<json>(&value)) shown += "=" + j->dump();
    owner_->record(node_->id, "set " + shown);
    // The key has the prefix "set ", so a fixture can fail writes of AXValue while reads of it
    // work, or the reverse.
    if (node_->failing.count("set " + attribute)) return AXError::cannotComplete;
    if (!node_->isSettable(attribute)) return AXError::attributeUnsupported;
    node_->attributes[attribute] = value;
    return AXError::success;
  }

  AXError isAttributeSettable(const std::string& attribute, bool& settable) override {
    std::lock_guard lock(owner_->mutex_);
    owner_->record(node_->id, "settable? " + attribute);
    settable = node_->isSettable(attribute);
    return AXError::success;
  }

  AXError copyActionNames(std::vector<std::string>& names) override {
    std::lock_guard lock(owner_->mutex_);
    owner_->record(node_->id, "actions?");
    if (node_->failing.count("actions")) return AXError::cannotComplete;
    names = node_->actions;
    return AXError::success;
  }

  AXError performAction(const std::string& action) override {
    json effects;
    // The effects and pid are copied out so that the lock can be released before applyEffects,
    // which takes it again.
    pid_t pid;
    {
      std::lock_guard lock(owner_->mutex_);
      owner_->record(node_->id, "perform " + action);
      auto reaction = node_->reactions.find(action);
      bool listed = std::find(node_->actions.begin(), node_->actions.end(), action) != node_->actions.end();
      // Without a scripted reaction, a listed action succeeds and changes nothing. A scripted one
      // works even if the node does not list it.
      if (reaction == node_->reactions.end()) return listed ? AXError::success : AXError::actionUnsupported;
      // A reaction with an error result returns it and skips its effects.
      if (reaction->second.result != AXError::success) return reaction->second.result;
      effects = reaction->second.effects;
      pid = node_->pid;
    }
    owner_->applyEffects(pid, effects);
    return AXError::success;
  }

  AXError getPid(pid_t& pid) override {
    if (node_->failing.count("pid")) return AXError::invalidUIElement;
    pid = node_->pid;
    return AXError::success;
  }

 private:
  FakeAccessibility* owner_;
  std::shared_ptr<FakeNode> node_;
};

// The registration itself is the owner's table entry under key_, which lives as long as this
// object. The element arguments are ignored: names count for the whole process.
class FakeObserver : public AXObserver {
 public:
  FakeObserver(FakeAccessibility* owner, int key) : owner_(owner), key_(key) {}
  ~FakeObserver() override {
    std::lock_guard lock(owner_->mutex_);
    owner_->observers_.erase(key_);
  }

  AXError addNotification(const AXElementRef&, const std::string& notification) override {
    std::lock_guard lock(owner_->mutex_);
    if (owner_->failingRegistrations_.count(notification)) return AXError::notificationUnsupported;
    auto& entry = owner_->observers_.at(key_);
    if (!entry.names.insert(notification).second) return AXError::notificationAlreadyRegistered;
    return AXError::success;
  }

  AXError removeNotification(const AXElementRef&, const std::string& notification) override {
    std::lock_guard lock(owner_->mutex_);
    return owner_->observers_.at(key_).names.erase(notification) ? AXError::success
                                                                   : AXError::notificationNotRegistered;
  }

 private:
  FakeAccessibility* owner_;
  int key_;
};

std::shared_ptr<FakeAccessibility> FakeAccessibility::fromFixture(const std::filesystem::path& file) {
  std::ifstream in(file);
  return fromJson(json::parse(in));
}

std::shared_ptr<FakeAccessibility> FakeAccessibility::fromJson(const json& fixture) {
  auto fake = std::make_shared<FakeAccessibility>();
  for (auto& app : fixture.value("apps", json::array()))
    fake->addApplication(app.at("pid").get<pid_t>(), app.at("tree"));
  return fake;
}

// Builds a node and its subtree, all with the same pid. It takes no lock, because applyEffects
// calls it with the mutex held and addApplication without.
std::shared_ptr<FakeNode> FakeAccessibility::makeNode(pid_t pid, const json& d) {
  auto node = std::make_shared<FakeNode>();
  node->pid = pid;
  node->id = d.value("id", "");
  for (auto& [key, name] : shorthandAttributes())
    if (d.contains(key)) node->attributes[name] = valueFromJson(d.at(key));
  if (d.contains("position"))
    node->attributes["AXPosition"] = AXPoint{d["position"][0].get<double>(), d["position"][1].get<double>()};
  if (d.contains("size"))
    node->attributes["AXSize"] = AXSize{d["size"][0].get<double>(), d["size"][1].get<double>()};
  // Named copies, here and below, because items() merely refers to its object and a temporary
  // could be gone before the loop ran.
  const json attributes = d.value("attributes", json::object());
  for (auto& [name, v] : attributes.items()) node->attributes[name] = valueFromJson(v);
  const json links = d.value("links", json::object());
  for (auto& [name, v] : links.items()) {
    if (v.is_array())
      node->links[name] = v.get<std::vector<std::string>>();
    else
      node->links[name] = {v.get<std::string>()};
  }
  for (auto& f : d.value("fail", json::array())) node->failing.insert(f.get<std::string>());
  if (d.contains("settable")) node->settable = d["settable"].get<std::set<std::string>>();
  node->actions = d.value("actions", std::vector<std::string>{});
  const json reactions = d.value("on", json::object());
  for (auto& [action, r] : reactions.items()) {
    FakeReaction reaction;
    if (r.contains("result")) reaction.result = static_cast<AXError>(r["result"].get<int32_t>());
    reaction.effects = r.value("effects", json::array());
    node->reactions[action] = reaction;
  }
  for (auto& c : d.value("children", json::array())) appendChild(node, makeNode(pid, c));
  return node;
}

// Sets both directions together; the link to the parent is weak, so a parent and child do not keep
// each other alive.
void FakeAccessibility::appendChild(const std::shared_ptr<FakeNode>& parent, std::shared_ptr<FakeNode> child) {
  child->parent = parent;
  parent->children.push_back(std::move(child));
}

std::shared_ptr<FakeNode> FakeAccessibility::addApplication(pid_t pid, const json& tree) {
  auto root = makeNode(pid, tree);
  // The role must be there for AXWindows to be worked out from the children.
  if (root->role().empty()) root->attributes["AXRole"] = std::string("AXApplication");
  std::lock_guard lock(mutex_);
  apps_[pid] = root;
  return root;
}

// The caller holds the mutex. The search is depth first and the first match wins, so ids should be
// unique across all applications; an empty id finds the first node without one.
std::shared_ptr<FakeNode> FakeAccessibility::findLocked(const std::string& id) {
  std::function<std::shared_ptr<FakeNode>(const std::shared_ptr<FakeNode>&)> search =
      [&](const std::shared_ptr<FakeNode>& n) -> std::shared_ptr<FakeNode> {
    if (n->id == id) return n;
    for (auto& c : n->children)
      if (auto found = search(c)) return found;
    return nullptr;
  };
  for (auto& [pid, root] : apps_)
    if (auto found = search(root)) return found;
  return nullptr;
}

std::shared_ptr<FakeNode> FakeAccessibility::node(const std::string& id) {
  std::lock_guard lock(mutex_);
  return findLocked(id);
}

AXElementRef FakeAccessibility::element(const std::string& id) {
  auto n = node(id);
  return n ? std::make_shared<FakeElement>(this, n) : nullptr;
}

std::string FakeAccessibility::idOf(const AXElementRef& element) const {
  auto fakeElement = std::dynamic_pointer_cast<FakeElement>(element);
  return fakeElement ? fakeElement->node()->id : "";
}

AXElementRef FakeAccessibility::applicationElement(pid_t pid) {
  std::lock_guard lock(mutex_);
  auto it = apps_.find(pid);
  if (it != apps_.end()) return std::make_shared<FakeElement>(this, it->second);
  // A process without a tree: every read fails, as for an inaccessible one.
  auto empty = std::make_shared<FakeNode>();
  empty->pid = pid;
  // This node is not added to apps_, so node() does not find it, but its calls are logged under an
  // id such as "pid:42".
  empty->id = "pid:" + std::to_string(pid);
  empty->failing = {"AXChildren", "AXWindows", "AXFocusedWindow", "AXMainWindow", "AXFocusedUIElement",
                    "AXMenuBar", "AXRole", "AXTitle"};
  return std::make_shared<FakeElement>(this, empty);
}

// The caller holds the mutex.
void FakeAccessibility::record(const std::string& node, std::string what) {
  if (logging_) log_.push_back({node, std::move(what)});
}

void FakeAccessibility::setLogging(bool on) {
  std::lock_guard lock(mutex_);
  logging_ = on;
}

void FakeAccessibility::runHook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = readHook_;
  }
  if (hook) hook();
}

void FakeAccessibility::setReadHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  readHook_ = std::move(hook);
}

std::vector<FakeAccessEntry> FakeAccessibility::log() {
  std::lock_guard lock(mutex_);
  return log_;
}

int FakeAccessibility::count(const std::string& node, const std::string& what) {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (auto& e : log_)
    if (e.node == node && e.what == what) ++n;
  return n;
}

void FakeAccessibility::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// Applies the effects in order under one lock, then sends the notifications. A "notify" listed
// before a "set" therefore still goes out after the change. Each effect does one thing, the first
// found of set, remove, add and notify; ids that match no node are skipped.
void FakeAccessibility::applyEffects(pid_t pid, const json& effects) {
  std::vector<std::string> notifications;
  {
    std::lock_guard lock(mutex_);
    for (auto& effect : effects) {
      if (effect.contains("set")) {
        // Writes straight to the node, past the settable check, and to AXValue unless another
        // attribute is named.
        if (auto n = findLocked(effect["set"].get<std::string>()))
          n->attributes[effect.value("attribute", "AXValue")] = valueFromJson(effect["value"]);
      } else if (effect.contains("remove")) {
        if (auto n = findLocked(effect["remove"].get<std::string>()))
          if (auto parent = n->parent.lock())
            std::erase(parent->children, n);
      } else if (effect.contains("add")) {
        if (auto parent = findLocked(effect.value("parent", "")))
          appendChild(parent, makeNode(pid, effect["add"]));
      } else if (effect.contains("notify")) {
        notifications.push_back(effect["notify"].get<std::string>());
      }
    }
  }
  for (auto& name : notifications) notify(pid, name);
}

void FakeAccessibility::notify(pid_t pid, const std::string& notification) {
  // Callbacks are copied first, so one that creates or destroys an observer does not disturb the
  // loop over the table.
  std::vector<NotificationCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, entry] : observers_)
      if (entry.pid == pid && entry.names.count(notification)) callbacks.push_back(entry.callback);
  }
  for (auto& callback : callbacks) callback(notification);
}

std::set<std::string> FakeAccessibility::registeredNotifications(pid_t pid) {
  std::lock_guard lock(mutex_);
  std::set<std::string> names;
  for (auto& [key, entry] : observers_)
    if (entry.pid == pid) names.insert(entry.names.begin(), entry.names.end());
  return names;
}

AXError FakeAccessibility::createObserver(pid_t pid, NotificationCallback callback,
                                          std::unique_ptr<AXObserver>& observer) {
  std::lock_guard lock(mutex_);
  if (observerFails_) return AXError::failure;
  // Keys count upward and start with no names, so an observer hears nothing until addNotification.
  int key = nextObserver_++;
  observers_[key] = ObserverEntry{pid, std::move(callback), {}};
  observer = std::make_unique<FakeObserver>(this, key);
  return AXError::success;
}

}  // namespace vexa::platform::fake
