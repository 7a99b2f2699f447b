#pragma once
// One AT-SPI accessible seen as an AXUIElement. Every call runs on the
// AT-SPI thread (atspi_thread.h) and waits for it.
#include <atspi/atspi.h>

#include <map>
#include <optional>

#include "platform/accessibility.h"
#include "platform/linux/atspi_roles.h"

namespace vexa::platform::atspi {

class AtspiElement : public AXUIElement {
 public:
  // Takes a reference of its own to the accessible.
  static AXElementRef wrap(AtspiAccessible* accessible);
  // The application of a process, found when first read: the process may
  // register with the accessibility bus after the element is made.
  static AXElementRef application(pid_t pid);

  ~AtspiElement() override;

  AXError copyAttributeValue(const std::string& attribute, AXValue& value) override;
  AXError setAttributeValue(const std::string& attribute, const AXValue& value) override;
  AXError isAttributeSettable(const std::string& attribute, bool& settable) override;
  AXError copyActionNames(std::vector<std::string>& names) override;
  AXError performAction(const std::string& action) override;
  AXError getPid(pid_t& pid) override;

  // On the AT-SPI thread: the accessible, resolving an application's when
  // needed; null when there is none.
  AtspiAccessible* accessible();

 private:
  AtspiElement(AtspiAccessible* accessible, std::optional<pid_t> applicationPid,
               AtspiRole knownRole = ATSPI_ROLE_INVALID);

  // Runs the body on the AT-SPI thread with the accessible, once there is
  // a bus and an accessible to run it on.
  template <class Body>
  AXError onThread(Body&& body);
  AXError read(AtspiAccessible* a, const std::string& attribute, AXValue& value);
  AXError readApplication(const std::string& attribute, AXValue& value);
  AXError write(AtspiAccessible* a, const std::string& attribute, const AXValue& value);
  AXError settable(AtspiAccessible* a, const std::string& attribute, bool& answer);
  AXError actionNames(AtspiAccessible* a, std::vector<std::string>& names);
  AXError perform(AtspiAccessible* a, const std::string& action);
  AtspiRole atspiRole();
  const AXRoleName& roleName();
  std::optional<std::string> objectAttribute(const std::string& name);

  AtspiAccessible* accessible_ = nullptr;   // owned reference
  std::optional<pid_t> applicationPid_;     // set for application elements
  AtspiRole knownRole_;                     // as read by whoever found the element
  // Neither the role nor the object attributes (id, ARIA roles,
  // placeholder) change over an element's life; each is read once.
  std::optional<AXRoleName> roleName_;
  std::optional<std::map<std::string, std::string>> attributes_;
};

}  // namespace vexa::platform::atspi
