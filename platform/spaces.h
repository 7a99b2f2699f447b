#pragma once
// The window manager's virtual desktops as spaces: the layout per display,
// the window lists, which space holds a window, and the requests that move a
// window, switch the space and add one. Spaces are numbered from 1.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::platform {

struct SpaceLayoutEntry {
  std::optional<std::int64_t> type;            // 0 for a space windows live on
  std::optional<std::int64_t> managedSpaceId;
};

struct DisplaySpaces {
  // None: the display reported no space list and is skipped whole.
  std::optional<std::vector<SpaceLayoutEntry>> spaces;
  std::optional<std::int64_t> currentSpaceId;
};

struct SpaceWindow {
  std::optional<std::string> ownerName;
  std::optional<std::uint32_t> number;
  std::optional<std::int64_t> layer;  // 0 for normal windows
  std::optional<std::string> name;
  std::optional<std::int32_t> ownerPid;
};

enum class WindowListScope { all, onScreen };

class Spaces {
 public:
  virtual ~Spaces() = default;
  // 0 and the current space's number in `workspace`, or an error code.
  virtual int currentWorkspace(std::int32_t& workspace) = 0;
  // None when there is no layout to read.
  virtual std::optional<std::vector<DisplaySpaces>> managedDisplaySpaces() = 0;
  // Front to back, without desktop elements; none when it cannot be read.
  virtual std::optional<std::vector<SpaceWindow>> windowList(WindowListScope scope) = 0;
  // 0 and the window's space number in `workspace`, or an error code.
  virtual int windowWorkspace(std::uint32_t window, std::int32_t& workspace) = 0;
  virtual void moveWindowToSpace(std::uint32_t window, std::int64_t space) = 0;
  // False when the request cannot be sent.
  virtual bool requestSwitch(std::int64_t space) = 0;
  virtual bool requestNewSpace() = 0;
  virtual void sleep(double seconds) = 0;
};

}  // namespace vexa::platform
