#pragma once
#include <filesystem>
#include <string>

#include "platform/login_items.h"

namespace vexa::platform {

// Launch at login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/vexa.desktop (default ~/.config/autostart).
class XdgLoginItems : public LoginItems {
 public:
  // The program the entry starts; the running executable by default.
  explicit XdgLoginItems(std::string program = {});

  bool isEnabled() override;
  bool requiresApproval() override { return false; }
  Result<void> setEnabled(bool enabled) override;
  Result<void> openSystemSettings() override;

  static std::filesystem::path entryPath();
  // The Exec value for a program path, quoted as desktop entries require.
  static std::string execValue(const std::string& program);

 private:
  std::string program_;
};

}  // namespace vexa::platform
