#pragma once
// One AT-SPI accessible seen as an AXUIElement. Reads go through the
// attribute readers (atspi_attribute_readers.h), answered from the scan's
// bulk read of the tree while it is open and otherwise live on the AT-SPI
// thread (atspi_thread.h); writes and actions (atspi_element_writes.cpp)
// are always live.
#include <atspi/atspi.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/accessibility.h"
#include "platform/linux/atspi_live_node.h"
#include "platform/linux/atspi_thread.h"

namespace vexa::platform::atspi {

class TreeSnapshot;

class AtspiElement : public AXUIElement {
 public:
  // Takes a reference of its own to the accessible.
  static AXElementRef wrap(AtspiAccessible* accessible, AtspiRole knownRole = ATSPI_ROLE_INVALID);
  // The application of a process, found when first read: the process may
  // register with the accessibility bus after the element is made.
  static AXElementRef application(pid_t pid);
  // An item of a bulk read; its accessible is found when a live call needs it.
  static AXElementRef inSnapshot(std::shared_ptr<TreeSnapshot> snapshot, int item);

  ~AtspiElement() override;

  AXError copyAttributeValue(const std::string& attribute, AXValue& value) override;
  AXError setAttributeValue(const std::string& attribute, const AXValue& value) override;
  AXError isAttributeSettable(const std::string& attribute, bool& settable) override;
  AXError copyActionNames(std::vector<std::string>& names) override;
  AXError performAction(const std::string& action) override;
  AXError getPid(pid_t& pid) override;

  // On the AT-SPI thread: the accessible, resolving an application's or a
  // snapshot item's when needed; null when there is none.
  AtspiAccessible* accessible();
  // The same element read from the snapshot, for the scan that made it.
  AXElementRef withSnapshot(std::shared_ptr<TreeSnapshot> snapshot) const;

 private:
  AtspiElement(AtspiAccessible* accessible, std::optional<pid_t> applicationPid,
               AtspiRole knownRole = ATSPI_ROLE_INVALID);

  // Runs the body on the AT-SPI thread with the live node, once there is a
  // bus and an accessible to run it on; every call waits up to timeoutMs.
  template <class Body>
  AXError onThread(Body&& body, int timeoutMs = AtspiThread::kCallTimeoutMs) {
    return onThreadWith([&](AtspiAccessible* a) { return body(a); }, timeoutMs);
  }
  AXError onThreadWith(const std::function<AXError(AtspiAccessible*)>& body, int timeoutMs);
  LiveNode& live();
  AXError readApplication(const std::string& attribute, AXValue& value);
  AXError write(LiveNode& node, AtspiAccessible* a, const std::string& attribute, const AXValue& value);
  AXError settable(LiveNode& node, AtspiAccessible* a, const std::string& attribute, bool& answer);
  AXError perform(LiveNode& node, AtspiAccessible* a, const std::string& action);

  AtspiAccessible* accessible_ = nullptr;  // owned reference
  std::optional<pid_t> applicationPid_;    // set for application elements
  AtspiRole knownRole_;                    // as read by whoever found the element
  std::shared_ptr<TreeSnapshot> snapshot_;
  int item_ = -1;
  // On the AT-SPI thread; keeps what never changes over the element's life.
  std::unique_ptr<LiveNode> live_;
};

// The AX actions of a toolkit's action names, in order, without repeats.
std::vector<std::string> axActions(const std::vector<std::string>& toolkitNames, bool hasComponent, AtspiRole role);

}  // namespace vexa::platform::atspi
