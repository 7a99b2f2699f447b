#include "platform/linux/atspi_element.h"

#include "platform/linux/atspi_attribute_readers.h"
#include "platform/linux/atspi_focus_tracker.h"
#include "platform/linux/atspi_glib.h"
#include "platform/linux/atspi_thread.h"
#include "platform/linux/atspi_tree_search.h"
#include "platform/linux/atspi_tree_snapshot.h"

namespace vexa::platform::atspi {

AtspiElement::AtspiElement(AtspiAccessible* accessible, std::optional<pid_t> applicationPid, AtspiRole knownRole)
    : accessible_(accessible), applicationPid_(applicationPid), knownRole_(knownRole) {}

AXElementRef AtspiElement::wrap(AtspiAccessible* accessible, AtspiRole knownRole) {
  if (!accessible) return nullptr;
  return AXElementRef(new AtspiElement(newRef(accessible), std::nullopt, knownRole));
}

AXElementRef AtspiElement::application(pid_t pid) { return AXElementRef(new AtspiElement(nullptr, pid)); }

AXElementRef AtspiElement::inSnapshot(std::shared_ptr<TreeSnapshot> snapshot, int item) {
  auto* element = new AtspiElement(nullptr, std::nullopt, snapshot->item(item).role);
  element->snapshot_ = std::move(snapshot);
  element->item_ = item;
  return AXElementRef(element);
}

AXElementRef AtspiElement::withSnapshot(std::shared_ptr<TreeSnapshot> snapshot) const {
  auto* element = new AtspiElement(accessible_ ? newRef(accessible_) : nullptr, applicationPid_, knownRole_);
  element->snapshot_ = std::move(snapshot);
  element->item_ = 0;
  return AXElementRef(element);
}

AtspiElement::~AtspiElement() {
  if (!accessible_ && !live_) return;
  // libatspi's object tables belong to its thread, and so does the last unref.
  AtspiAccessible* accessible = accessible_;
  LiveNode* live = live_.release();
  auto finish = [accessible, live] {
    delete live;
    if (accessible) g_object_unref(accessible);
  };
  auto& thread = AtspiThread::shared();
  if (thread.isCurrent())
    finish();
  else
    thread.post(finish);
}

AtspiAccessible* AtspiElement::accessible() {
  if (!accessible_ && AtspiThread::shared().connected()) {
    if (applicationPid_)
      accessible_ = findApplication(*applicationPid_);
    else if (snapshot_)
      accessible_ = snapshot_->resolve(item_);
  }
  return accessible_;
}

LiveNode& AtspiElement::live() {
  if (!live_) live_ = std::make_unique<LiveNode>(accessible_, knownRole_);
  return *live_;
}

AXError AtspiElement::onThreadWith(const std::function<AXError(AtspiAccessible*)>& body, int timeoutMs) {
  return AtspiThread::shared().call([&] {
    if (!AtspiThread::shared().connected()) return AXError::apiDisabled;
    AtspiThread::CallTimeout timeout(timeoutMs);
    AtspiAccessible* a = accessible();
    if (!a) return AXError::invalidUIElement;
    return body(a);
  });
}

AXError AtspiElement::copyAttributeValue(const std::string& attribute, AXValue& value) {
  if (snapshot_ && snapshot_->isOpen() && !applicationPid_) {
    SnapshotNode node(snapshot_, item_);
    AXError answer = readAttribute(node, attribute, value);
    if (!node.missed()) return answer;
  }
  return onThread([&](AtspiAccessible*) {
    if (applicationPid_) return readApplication(attribute, value);
    return readAttribute(live(), attribute, value);
  });
}

AXError AtspiElement::getPid(pid_t& pid) {
  return onThread([&](AtspiAccessible* a) {
    GError* error = nullptr;
    guint found = atspi_accessible_get_process_id(a, &error);
    if (failed(error)) return AXError::cannotComplete;
    pid = static_cast<pid_t>(found);
    return AXError::success;
  });
}

AXError AtspiElement::readApplication(const std::string& attribute, AXValue& value) {
  AtspiAccessible* app = accessible_;
  auto one = [&](AtspiAccessible* found) {
    if (!found) return AXError::noValue;
    value = AXElementRef(new AtspiElement(found, std::nullopt));  // adopts the reference
    return AXError::success;
  };
  if (attribute == "AXRole") {
    value = std::string("AXApplication");
    return AXError::success;
  }
  if (attribute == "AXTitle") {
    GError* error = nullptr;
    std::string name = takeString(atspi_accessible_get_name(app, &error));
    if (failed(error)) return AXError::cannotComplete;
    value = name;
    return AXError::success;
  }
  if (attribute == "AXWindows" || attribute == "AXChildren") {
    auto windows = windowsOf(app);
    std::vector<AXElementRef> list;
    for (auto* w : windows) list.push_back(AXElementRef(new AtspiElement(w, std::nullopt)));
    value = std::move(list);
    return AXError::success;
  }
  if (attribute == "AXFocusedWindow") return one(activeWindow(app));
  if (attribute == "AXMainWindow") {
    AtspiAccessible* window = activeWindow(app);
    if (!window) {
      auto windows = windowsOf(app);
      if (!windows.empty()) window = newRef(windows.front());
      release(windows);
    }
    return one(window);
  }
  if (attribute == "AXFocusedUIElement") {
    if (AtspiAccessible* tracked = FocusTracker::focusedIn(app)) return one(tracked);
    Ref<AtspiAccessible> window(activeWindow(app));
    AtspiAccessible* found = window ? focusedIn(window.get()) : nullptr;
    if (found) FocusTracker::remember(found);
    return one(found);
  }
  if (attribute == "AXMenuBar") {
    auto windows = windowsOf(app);
    AtspiAccessible* menuBar = nullptr;
    for (auto* w : windows) {
      int budget = 200;
      if (!menuBar) menuBar = findDescendant(w, ATSPI_STATE_INVALID, ATSPI_ROLE_MENU_BAR, budget);
    }
    release(windows);
    return one(menuBar);
  }
  return AXError::attributeUnsupported;
}

}  // namespace vexa::platform::atspi
