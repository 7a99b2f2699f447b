#pragma once
// The application shell: start-up, the status item and its menu, and
// termination. Everything desktop-specific reaches it through DesktopShell,
// everything of other subsystems through AppServices.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/mcp_server.h"
#include "app/status_menu.h"
#include "base/json.h"

namespace vexa {

// The item in the desktop's status area.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setMenu(const std::vector<StatusMenuItem>& items, std::function<void(const std::string&)> perform) = 0;
};

// What the delegate asks of the desktop and of the windows above the shell
// (ui/ sits above app/, so main.cpp implements it). Each does nothing (or
// answers "nothing there") where no subclass says otherwise.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Nothing when the desktop has no status area.
  virtual std::unique_ptr<StatusItem> makeStatusItem() { return nullptr; }
  virtual void runOnMainAfter(std::chrono::milliseconds /*delay*/, std::function<void()> /*task*/) {}
  virtual void openUrl(const std::string& /*url*/) {}
  // Launch at login, a setting of the desktop: whether it is on, switching
  // it, and the one-time offer at start-up, which does nothing where no one
  // can answer.
  virtual bool launchAtLoginEnabled() { return false; }
  virtual void toggleLaunchAtLogin() {}
  virtual void offerLaunchAtLogin() {}
  // The windows of ui/: settings, and the setup guide, on request or on a
  // first run.
  virtual void showSettings() {}
  virtual void showOnboarding() {}
  virtual void showOnboardingIfNeeded() {}
  // The floating recording control of ui/.
  virtual void showRecordingHUD(bool /*micOn*/) {}
  virtual void setRecordingHUDMicOn(bool /*micOn*/) {}
  virtual void hideRecordingHUD() {}
  virtual std::string systemVersion() { return ""; }
  virtual void quit() {}
  // Ends the application with a failure status; Vexa without its endpoint
  // would only leave clients waiting.
  virtual void fail(int /*status*/) {}
};

class AppDelegate {
 public:
  static constexpr std::uint16_t kDefaultPort = 19820;

  // `services` are the subsystems below the shell its start-up, menu and quit
  // use; the background steps hold them too. The MCP server listens on
  // `port` (0: a free one).
  AppDelegate(DesktopShell& shell, std::shared_ptr<AppServices> services, std::uint16_t port = kDefaultPort);
  ~AppDelegate();

  void applicationDidFinishLaunching();
  void applicationWillTerminate();

  static std::string loadOrCreateBearerToken();
  static void writeSharedConfig(const std::string& token, std::uint16_t port);
  // The two background blocks: they outlive no state of the delegate.
  static void warmUpModels(AppServices& services);
  void handleNotificationAuthorization(bool granted, const std::optional<std::string>& error);

  // The status menu and its commands.
  void rebuildStatusMenu();
  void perform(const std::string& action);
  void showSettings();
  void toggleLaunchAtLogin();
  // Starts, cancels or stops a recording, depending on the recorder's state.
  void toggleRecording();
  // The recorder's phase notices: read on the posting thread, applied on the
  // main queue.
  void recordingStateChanged(const json& userInfo);
  void applyRecordingPhase(const std::string& phase, const std::optional<std::string>& path, const json& userInfo);
  void updateStatusTitle();
  // The human gate started or stopped waiting: the title follows.
  void humanGateChanged();
  void postUserNotification(const std::string& title, const std::string& body);
  void showOnboarding();
  void checkForUpdates();
  void reportProblem();

  const std::string& token() const { return token_; }
  McpServer* mcpServer() { return mcpServer_.get(); }

  static constexpr const char* productGlyph = "\u25C6";
  static constexpr const char* recordingStateChangedNotification = "com.vexa.recording.stateChanged";
  static constexpr const char* humanGateChangedNotification = "com.vexa.humanGate.changed";
  // Where a low disk sends the user; there is no storage pane to name here.
  static constexpr const char* kLowDiskHint = "Free up space on the disk that holds the recordings folder.";

 private:
  DesktopShell& shell_;
  const std::shared_ptr<AppServices> services_;
  std::unique_ptr<StatusItem> statusItem;
  std::unique_ptr<McpServer> mcpServer_;
  std::uint16_t port;
  std::string token_;
  std::vector<int> observerTokens_;
};

}  // namespace vexa
