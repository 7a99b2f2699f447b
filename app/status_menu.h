#pragma once
// The status item's menu as data: built afresh at every rebuild, drawn by
// the status item, its actions carried out by the application delegate.
#include <optional>
#include <string>
#include <vector>

namespace vexa {

struct StatusMenuItem {
  std::string title{};
  std::string action{};       // empty for items that do nothing
  std::string keyEquivalent{};  // pressed with Ctrl
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  bool separator = false;
};

struct BundleVersions {
  std::optional<std::string> shortVersion;
  std::optional<std::string> buildVersion;
};

// The versions of this build.
BundleVersions bundleVersions();

// "Vexa 1.2", or "Vexa 1.2 (57)" when the build differs.
std::string versionTitle(const BundleVersions& versions);

std::vector<StatusMenuItem> buildStatusMenu(const BundleVersions& versions, bool launchAtLoginEnabled,
                                            bool recording);

}  // namespace vexa
