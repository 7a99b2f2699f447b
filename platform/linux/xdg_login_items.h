#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/login_items.h"

namespace vexa::platform {

// Launch at login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/vexa.desktop (default ~/.config/autostart),
// which overrides an entry of the same name that an administrator put in
// $XDG_CONFIG_DIRS/autostart (default /etc/xdg/autostart).
class XdgLoginItems : public LoginItems {
 public:
  // The program the entry starts; the running executable by default.
  explicit XdgLoginItems(std::string program = {});

  LoginItemStatus status() override;
  Result<void> registerItem() override;
  Result<void> unregisterItem() override;
  Result<void> openSystemSettings() override;

  static std::filesystem::path entryPath();
  // The first system-wide entry, where there is one.
  static std::optional<std::filesystem::path> systemEntryPath();
  // The Exec value for a program path, quoted as desktop entries require.
  static std::string execValue(const std::string& program);

 private:
  bool programKnown() const;
  std::string program_;
};

}  // namespace vexa::platform
