#pragma once
// How AT-SPI's vocabulary reads in AX terms: roles and states become AX
// roles and subroles, action names become AX actions, AX notifications
// become AT-SPI event types. The tables live in atspi_roles.cpp.
#include <atspi/atspi.h>

#include <optional>
#include <string>
#include <vector>

namespace vexa::platform::atspi {

// What decides an element's AX role beyond its AT-SPI role. The reader
// fills only what needsFacts() asks for, to spare round trips.
struct RoleFacts {
  AtspiRole role = ATSPI_ROLE_INVALID;
  bool editable = false;
  bool multiLine = false;
  bool selectable = false;
  AtspiRole parentRole = ATSPI_ROLE_INVALID;
  std::string xmlRoles{};  // the "xml-roles" object attribute (ARIA roles)
};

enum class Fact { states, parentRole, xmlRoles };
bool needsFact(AtspiRole role, Fact fact);

struct AXRoleName {
  std::string role;
  std::string subrole;  // empty when the element has none
};

AXRoleName axRole(const RoleFacts& facts);

// The AX action an AT-SPI action name stands for, or none. Toolkits name
// their actions freely ("Press", "click", "activate", "Toggle").
std::optional<std::string> axAction(const std::string& atspiActionName);

// The AT-SPI event types whose arrival counts as the AX notification; empty
// for names this backend does not know.
const std::vector<std::string>& eventTypesFor(const std::string& notification);

// Whether an event of type `eventType` ("object:state-changed:checked")
// answers a registration of `registered` ("object:state-changed").
bool eventMatches(const std::string& registered, const std::string& eventType);

}  // namespace vexa::platform::atspi
