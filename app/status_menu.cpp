/*
 * Turns the build's version strings and two on/off states into the status menu's list of items.
 * The versions come from macros the build may define, pass through BundleVersions and end up in
 * the title of the first item. Nothing is kept between calls, so a change of state shows only
 * after the menu is built again.
 */
#include "app/status_menu.h"

namespace vexa {

#ifndef VEXA_SHORT_VERSION
#define VEXA_SHORT_VERSION "1.0.0"
#endif
#ifndef VEXA_BUILD_VERSION
// Falls back to the short version, so a build that defines neither macro is titled "Vexa 1.0.0"
// without parentheses.
#define VEXA_BUILD_VERSION VEXA_SHORT_VERSION
#endif

BundleVersions bundleVersions() { return {VEXA_SHORT_VERSION, VEXA_BUILD_VERSION}; }

// A missing version reads "?" before the two are compared: with both missing the title is "Vexa
// ?", with only the build missing "Vexa 1.2 (?)".
std::string versionTitle(const BundleVersions& versions) {
  std::string shortVersion = versions.shortVersion.value_or("?");
  std::string buildVersion = versions.buildVersion.value_or("?");
  std::string title = "Vexa " + shortVersion;
  if (shortVersion != buildVersion) title += " (" + buildVersion + ")";
  return title;
}

// The state changes titles and check marks but not the number or order of items, so an item can be
// found by its index: 3 is the login item, 4 the recording item. Fields left out keep their
// defaults, so items are enabled unless they say otherwise.
std::vector<StatusMenuItem> buildStatusMenu(const BundleVersions& versions, bool launchAtLoginEnabled,
                                            bool recording) {
  StatusMenuItem separator{.separator = true};
  return {
      {.title = versionTitle(versions), .enabled = false},
      separator,
      {.title = "Settings\u2026", .action = "showSettings", .keyEquivalent = ","},
      {.title = "Launch at Login", .action = "toggleLaunchAtLogin", .checkable = true,
       .checked = launchAtLoginEnabled},
      {.title = std::string(recording ? "Stop Recording" : "Start Recording") + "   Ctrl+Alt+R",
       .action = "toggleRecording"},
      {.title = "Setup Guide\u2026", .action = "showOnboarding"},
      {.title = "Check for Updates\u2026", .action = "checkForUpdates:"},
      {.title = "Report a Problem\u2026", .action = "reportProblem"},
      separator,
      {.title = "Quit Vexa", .action = "terminate:", .keyEquivalent = "q"},
  };
}

}  // namespace vexa
