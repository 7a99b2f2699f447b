#pragma once
// What the attribute readers ask of one accessible. Two sources answer:
// the live accessible (one D-Bus request per question) and a tree read in
// bulk at the start of a scan (atspi_tree_snapshot.h), so the rules that
// turn these facts into AX attributes are written once.
#include <atspi/atspi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/linux/atspi_roles.h"

namespace vexa::platform::atspi {

// An AT-SPI state set as bits, one per AtspiStateType.
class StateBits {
 public:
  StateBits() = default;
  explicit StateBits(uint64_t bits) : bits_(bits) {}
  static StateBits unreadable() { return StateBits(bit(ATSPI_STATE_DEFUNCT)); }
  bool has(AtspiStateType state) const { return bits_ & bit(state); }
  void add(AtspiStateType state) { bits_ |= bit(state); }
  bool defunct() const { return has(ATSPI_STATE_DEFUNCT); }
  bool shown() const { return !defunct() && (has(ATSPI_STATE_VISIBLE) || has(ATSPI_STATE_SHOWING)); }
  uint64_t bits() const { return bits_; }

 private:
  static uint64_t bit(AtspiStateType state) { return state < 64 ? uint64_t{1} << state : 0; }
  uint64_t bits_ = 0;
};

// The AT-SPI interfaces the readers and writers use.
enum class Interface : uint32_t {
  action = 1,
  component = 2,
  text = 4,
  editableText = 8,
  value = 16,
  selection = 32,
};

class AtspiNode {
 public:
  virtual ~AtspiNode() = default;

  virtual AtspiRole role() = 0;  // ATSPI_ROLE_INVALID when unreadable
  virtual StateBits states() = 0;
  virtual std::optional<std::string> name() = 0;  // none when the read failed
  virtual std::optional<std::string> description() = 0;
  virtual std::string accessibleId() = 0;
  virtual std::optional<std::string> objectAttribute(const std::string& key) = 0;
  // The name of the first target of the relation, when it has one.
  virtual std::optional<std::string> relationTargetName(AtspiRelationType relation) = 0;
  // The name of the nearest label before this node among its siblings.
  virtual std::optional<std::string> precedingLabel() = 0;
  virtual std::optional<std::string> text() = 0;  // the Text interface's whole text
  virtual std::optional<double> currentValue() = 0;  // the Value interface's current value
  virtual AtspiRole parentRole() = 0;
  virtual std::vector<std::string> actionNames() = 0;  // as the toolkit names them
  virtual bool has(Interface interface) = 0;
  // What a user sees of the children (see shownChildRule); none on failure.
  virtual std::optional<std::vector<AXElementRef>> shownChildren() = 0;
  virtual AXElementRef parent() = 0;
  virtual std::optional<AXPoint> position() = 0;
  virtual std::optional<AXSize> size() = 0;
  virtual std::optional<pid_t> processId() = 0;

  // The role as AX names it; read once per node.
  const AXRoleName& roleName();

 protected:
  std::optional<AXRoleName> roleName_;
};

// Toolkits keep hidden widgets in the tree (a closed drop-down's list); they
// are left out. The menu bar is left out too: it belongs to the application
// (AXMenuBar), where closed menus keep their items so the menus can be
// listed without opening them.
bool isMenuRole(AtspiRole role);
bool shownChild(AtspiRole parentRole, AtspiRole childRole, StateBits childStates);

bool isWindowRole(AtspiRole role);

}  // namespace vexa::platform::atspi
