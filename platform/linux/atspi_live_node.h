#pragma once
// The facts of one accessible read live through libatspi: each one a D-Bus
// request, except the few that never change (role, object attributes,
// relations), which are read once. On the AT-SPI thread only.
#include <map>

#include "platform/linux/atspi_node.h"
#include "platform/linux/atspi_reading_order.h"

namespace vexa::platform::atspi {

class LiveNode : public AtspiNode {
 public:
  // Borrows the accessible, which must outlive the node.
  explicit LiveNode(AtspiAccessible* accessible, AtspiRole knownRole = ATSPI_ROLE_INVALID)
      : accessible_(accessible), role_(knownRole) {}

  AtspiRole role() override;
  StateBits states() override;
  std::optional<std::string> name() override;
  std::optional<std::string> description() override;
  std::string accessibleId() override;
  std::optional<std::string> objectAttribute(const std::string& key) override;
  std::optional<std::string> relationTargetName(AtspiRelationType relation) override;
  std::optional<std::string> precedingLabel() override;
  std::optional<std::string> text() override;
  std::optional<double> currentValue() override;
  AtspiRole parentRole() override;
  std::vector<std::string> actionNames() override;
  bool has(Interface interface) override;
  std::optional<std::vector<AXElementRef>> shownChildren() override;
  AXElementRef parent() override;
  std::optional<AXPoint> position() override;
  std::optional<AXSize> size() override;
  std::optional<pid_t> processId() override;

 private:
  AtspiAccessible* accessible_;
  AtspiRole role_;
  std::optional<std::map<std::string, std::string>> attributes_;
  std::optional<std::map<AtspiRelationType, std::string>> relations_;  // relation -> first target's name
};

StateBits stateBitsOf(AtspiAccessible* accessible);
std::optional<Box> boxOf(AtspiAccessible* accessible);
AtspiRole roleOf(AtspiAccessible* accessible);

}  // namespace vexa::platform::atspi
