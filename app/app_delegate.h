#pragma once
// The application shell: start-up, the status item and its menu, and
// termination. Everything desktop-specific reaches it through Environment,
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

class AppDelegate {
 public:
  struct Environment {
    std::uint16_t port = 19820;
    // Nothing when the desktop has no status area.
    std::function<std::unique_ptr<StatusItem>()> makeStatusItem;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> runOnMainAfter;
    std::function<void(const std::string& url)> openUrl;
    // Launch at login, a setting of the desktop: whether it is on, switching
    // it, and the one-time offer at start-up, empty where no one can answer.
    std::function<bool()> launchAtLoginEnabled;
    std::function<void()> toggleLaunchAtLogin;
    std::function<void()> offerLaunchAtLogin;
    // The windows of ui/: settings, and the setup guide, on request or on a
    // first run.
    std::function<void()> showSettings;
    std::function<void()> showOnboarding;
    std::function<void()> showOnboardingIfNeeded;
    // The floating recording control of ui/.
    std::function<void(bool micOn)> showRecordingHUD;
    std::function<void(bool micOn)> setRecordingHUDMicOn;
    std::function<void()> hideRecordingHUD;
    std::function<std::string()> systemVersion;
    std::function<void()> quit;
    // Ends the application with a failure status; Vexa without its endpoint
    // would only leave clients waiting.
    std::function<void(int status)> fail;
  };

  // `services` are the subsystems below the shell its start-up, menu and quit
  // use; the background steps hold them too.
  AppDelegate(Environment environment, std::shared_ptr<AppServices> services);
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
  Environment environment_;
  const std::shared_ptr<AppServices> services_;
  std::unique_ptr<StatusItem> statusItem;
  std::unique_ptr<McpServer> mcpServer_;
  std::uint16_t port;
  std::string token_;
  std::vector<int> observerTokens_;
};

}  // namespace vexa
