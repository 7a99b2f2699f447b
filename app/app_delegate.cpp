/*
 * Carries the application from launch to termination. Launch prepares the token, the status item
 * and the notification observers before the server starts, and then brings up the subsystems that
 * follow a successful start. Menu choices arrive as action strings in one dispatcher, and the hot
 * key shares its recording toggle. Recorder and gate notices can arrive on other threads, so they
 * pass through the main queue before they touch the status item or the HUD. The menu and title are
 * not patched: each refresh computes them again from what the services and the shell report at
 * that moment.
 */
#include "app/app_delegate.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/problem_report.h"
#include "app/tool_catalogue.h"
#include "base/concurrent_pool.h"
#include "base/crypto.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/main_queue.h"
#include "base/notification_center.h"
#include "base/shared_config.h"
#include "base/text.h"
#include "base/user_defaults.h"
#include "platform/accessibility.h"
#include "platform/window_picker.h"
#include "platform/notifications.h"
#include "platform/platform.h"

namespace vexa {
namespace {

// The installed check comes first, so a process without an accessibility backend reports false and
// never asks for one.
bool accessibilityTrusted() {
  return platform::isInstalled<platform::Accessibility>() &&
         platform::get<platform::Accessibility>()->isProcessTrusted();
}

}  // namespace

AppDelegate::AppDelegate(DesktopShell& shell, std::shared_ptr<AppServices> services, std::uint16_t port)
    : shell_(shell), services_(std::move(services)), port(port) {}

AppDelegate::~AppDelegate() {
  // The observers registered at launch capture `this`, so their registrations must end with the
  // delegate.
  for (int token : observerTokens_) base::NotificationCenter::defaultCenter().removeObserver(token);
}

void AppDelegate::applicationDidFinishLaunching() {
  // Qt text fields bring their own cut, copy, paste and select-all keys, so
  // no Edit menu is needed for them.
  token_ = loadOrCreateBearerToken();
  // The shared config and the server below are given the same `token_`, so the token has to be
  // loaded before either step.
  writeSharedConfig(token_, port);
  // The block holds its own share of the services and not `this`, so it can still run after the
  // delegate is gone.
  base::postConcurrent(base::Priority::utility, [services = services_] { warmUpModels(*services); });
  base::postConcurrent(base::Priority::utility, [services = services_] { services->refreshInstalledSkills(); });

  // A null item is a normal outcome. The menu and title methods return early on it, so the rest of
  // the launch needs no special case.
  statusItem = shell_.makeStatusItem();
  if (statusItem)
    statusItem->setTitle(productGlyph);
  else
    Log::info("app", "Status item unavailable: no system tray on this display; the MCP server runs all the same");

  auto& center = base::NotificationCenter::defaultCenter();
  observerTokens_.push_back(
      center.addObserver(humanGateChangedNotification, [this](const json&) { humanGateChanged(); }));
  observerTokens_.push_back(center.addObserver(recordingStateChangedNotification,
                                               [this](const json& info) { recordingStateChanged(info); }));

  rebuildStatusMenu();
  shell_.showOnboardingIfNeeded();
  // The task captures the shell and not the delegate, so the shell is what must still exist when
  // the 600 ms are over.
  shell_.runOnMainAfter(std::chrono::milliseconds(600), [&shell = shell_] { shell.offerLaunchAtLogin(); });
  Log::info("app", std::string("Accessibility trusted: ") + (accessibilityTrusted() ? "true" : "false"));

  // The catalogue is read before any client can ask for it.
  ToolCatalogue::definitions();
  mcpServer_ = std::make_unique<McpServer>(port, token_);
  if (!mcpServer_->start()) {
    Log::error("app", "Vexa cannot serve on port " + std::to_string(port) + "; quitting");
    // Returning here keeps extensions, speech, the hot key and the notification request from
    // starting in a process that is about to end. The warm-ups posted earlier are already under
    // way.
    shell_.fail(1);
    return;
  }

  services_->startExtensions();
  services_->loadSpeechConfig();
  Log::info("app", "Vexa started on port " + std::to_string(port));
  base::postConcurrent(base::Priority::utility, [services = services_] { services->warmUpDomClassifier(); });
  services_->registerHotKey([this] { toggleRecording(); });

  // Without a notification backend the `&&` stops early, and the outcome is logged as not granted.
  bool granted = platform::isInstalled<platform::Notifications>() &&
                 platform::get<platform::Notifications>()->requestAuthorization();
  handleNotificationAuthorization(granted, std::nullopt);
}

// The browser is shut down only if it is running, while the embedding engine is told to shut down
// in either case.
void AppDelegate::applicationWillTerminate() {
  if (services_->automationBrowserRunning()) services_->shutdownAutomationBrowser();
  services_->shutdownEmbeddingEngine();
}

std::string AppDelegate::loadOrCreateBearerToken() {
  auto& defaults = base::UserDefaults::standard();
  // An empty stored token counts as none, so it is replaced and not handed to clients.
  if (auto stored = defaults.string("vexa_bearer_token"); stored && !stored->empty()) return *stored;
  std::string token = base::asciiLower(base::uuidString());
  // A UUID has 36 characters, four of them hyphens, so the token comes out as 32 lowercase hex
  // digits.
  std::erase(token, '-');
  defaults.set("vexa_bearer_token", token);
  return token;
}

void AppDelegate::writeSharedConfig(const std::string& token, std::uint16_t port) {
  // The callback edits the object it is given in place, so keys it does not name, such as other
  // settings of the user, stay as they were.
  auto written = base::updateSharedConfig([&](json& config) {
    config["token"] = token;
    config["port"] = port;
    config.erase("wsPort");
  });
  // A failed write is logged and not passed on, so the launch continues without the config.
  if (!written) {
    Log::error("app", "Cannot write ~/.vexa/config.json: " + written.error());
    return;
  }
  Log::info("app", "Wrote config to ~/.vexa/config.json");
}

// The steps run one after another in the block that calls this, so a slow engine load holds back
// the later steps but not the launch.
void AppDelegate::warmUpModels(AppServices& services) {
  services.loadEmbeddingEngine();
  services.loadSemanticCatalogue();
  services.warmUpToolGroups();
  services.warmUpIntentClassifier();
  services.backfillIntentEmbeddings();
}

void AppDelegate::handleNotificationAuthorization(bool granted, const std::optional<std::string>& error) {
  if (error) Log::error("app", "notification auth error: " + *error);
  Log::info("app", std::string("notification auth granted=") + (granted ? "true" : "false"));
}

void AppDelegate::rebuildStatusMenu() {
  if (!statusItem) return;
  // The three inputs are read afresh on each call, so whoever changes one of them must call this
  // again for the menu to show it.
  statusItem->setMenu(buildStatusMenu(bundleVersions(), shell_.launchAtLoginEnabled(), services_->isRecording()),
                      [this](const std::string& action) { perform(action); });
}

// The strings must match the actions of the menu items exactly, including the colon that two of
// them end in. An unknown action is ignored.
void AppDelegate::perform(const std::string& action) {
  if (action == "showSettings") return showSettings();
  if (action == "toggleLaunchAtLogin") return toggleLaunchAtLogin();
  if (action == "toggleRecording") return toggleRecording();
  if (action == "showOnboarding") return showOnboarding();
  if (action == "checkForUpdates:") return checkForUpdates();
  if (action == "reportProblem") return reportProblem();
  if (action == "terminate:") return shell_.quit();
}

void AppDelegate::showSettings() { shell_.showSettings(); }

void AppDelegate::toggleLaunchAtLogin() {
  shell_.toggleLaunchAtLogin();
  // The rebuild comes after the switch because it asks the shell for the new state to set the
  // check mark.
  rebuildStatusMenu();
}

// A running recording is looked at first, then an open picker. Three calls with no window picked
// therefore open, cancel and open the picker again, while a call during a recording stops it and
// leaves the picker alone.
void AppDelegate::toggleRecording() {
  bool recording = services_->isRecording();
  bool pickerOpen = services_->menuPickerActive();
  Log::info("app", std::string("toggleRecording: recording=") + (recording ? "true" : "false") +
                       " pickerOpen=" + (pickerOpen ? "true" : "false"));
  if (recording) {
    // The stop waits for the file for up to 15 s; the main thread keeps
    // serving the menu meanwhile, and the "stopped" phase tells the outcome.
    std::thread([services = services_] { services->stopRecording(); }).detach();
    return;
  }
  if (pickerOpen) return services_->cancelMenuPicker();
  // The optional carries the reason for a refusal; an empty one means that there is nothing to
  // warn about.
  auto refused = services_->startRecordingFromMenuPicker();
  if (refused && platform::isInstalled<platform::Alerts>())
    platform::get<platform::Alerts>()->showWarning("Couldn't open the window picker", *refused);
}

void AppDelegate::recordingStateChanged(const json& userInfo) {
  std::string phase = base::textField(userInfo, "phase").value_or("");
  auto path = base::textField(userInfo, "path");
  // Everything is captured by value because the notice's own data need not outlive this call,
  // while the queued block runs later.
  base::MainQueue::post([this, phase, path, userInfo] { applyRecordingPhase(phase, path, userInfo); });
}

namespace {

// Only a real boolean true counts. A missing key or a string such as "yes" reads as microphone
// off.
bool micFlag(const json& userInfo) {
  auto mic = userInfo.find("mic");
  return mic != userInfo.end() && mic->is_boolean() && mic->get<bool>();
}

// -1 stands for a missing or non-numeric value; the `free > 0` test for interrupted recordings
// filters it out.
double freeGigabytes(const json& userInfo) {
  auto free = userInfo.find("disk_free_gb");
  return free != userInfo.end() && free->is_number() ? free->get<double>() : -1;
}

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

void AppDelegate::applyRecordingPhase(const std::string& phase, const std::optional<std::string>& path,
                                      const json& userInfo) {
  // The refresh comes before the phase is examined, so an unknown or empty phase still updates the
  // menu and title.
  rebuildStatusMenu();
  updateStatusTitle();
  if (phase == "started") {
    shell_.showRecordingHUD(micFlag(userInfo));
    postUserNotification("Recording started", "Press Ctrl+Alt+R or use the tray menu to stop.");
  } else if (phase == "restarted") {
    shell_.setRecordingHUDMicOn(micFlag(userInfo));
  } else if (phase == "stopped") {
    shell_.hideRecordingHUD();
    // Without a path the HUD is still hidden, but no saved file is announced.
    if (path && !path->empty()) postUserNotification("Recording saved", lastComponent(*path));
  } else if (phase == "low_disk_warning") {
    std::string prompt = "Only " + oneDecimal(freeGigabytes(userInfo)) +
                         " GB free \u2014 long recordings stop when the disk fills. Free up disk space "
                         "and the next recording will run cleanly.";
    // Low disk space goes to the human gate and not to a notification, and the HUD stays as it is
    // because the recording has not ended.
    services_->requestHumanGate("low_disk", prompt, kLowDiskHint);
  } else if (phase == "interrupted") {
    shell_.hideRecordingHUD();
    auto reason = base::textField(userInfo, "reason");
    double free = freeGigabytes(userInfo);
    std::string title, body;
    if (path && !path->empty()) {
      title = "Recording interrupted \u2014 partial file saved";
      body = lastComponent(*path);
      if (reason) body += " \u00B7 " + *reason;
    } else {
      title = "Recording interrupted";
      body = reason.value_or("The system stopped the recording.");
    }
    // Only values strictly between 0 and 10 add the disk hint: 4.3 does, while 0, 12 and the -1
    // for an unknown value do not.
    if (free > 0 && free < 10)
      body += " \u00B7 Only " + oneDecimal(free) +
              " GB free \u2014 free up disk space; long recordings stop when the disk fills.";
    postUserNotification(title, body);
  }
}

void AppDelegate::updateStatusTitle() {
  if (!statusItem) return;
  // The title starts from the bare glyph each time, so old marks cannot pile up. With both states
  // on, the dot goes before the glyph and the warning sign after it.
  std::string title = productGlyph;
  if (services_->isRecording()) title = std::string("\u25CF ") + title;
  if (services_->humanGateAwaiting()) title += " \u26A0";
  statusItem->setTitle(title);
}

void AppDelegate::humanGateChanged() {
  base::MainQueue::post([this] { updateStatusTitle(); });
}

void AppDelegate::postUserNotification(const std::string& title, const std::string& body) {
  if (!platform::isInstalled<platform::Notifications>()) {
    Log::error("app", "recording notification failed: no notification service");
    return;
  }
  // The fresh UUID gives each notice an identifier of its own.
  platform::get<platform::Notifications>()->post(
      {.title = title,
       .subtitle = "",
       .body = body,
       .category = "vexa.recording",
       .identifier = "vexa.recording." + base::uuidString()});
}

void AppDelegate::showOnboarding() { shell_.showOnboarding(); }

void AppDelegate::checkForUpdates() {
  const std::string message = "Updates for Vexa come from your system's package manager.";
  // The message is logged first, so it leaves a trace even where no notification service is
  // installed.
  Log::info("app", message);
  if (platform::isInstalled<platform::Notifications>())
    platform::get<platform::Notifications>()->post(
        {.title = "Check for Updates", .body = message, .category = "", .identifier = "vexa.updates." + base::uuidString()});
}

// The report is packed into a mailto link with the versions, the system and the end of the log.
// This method only opens the link; sending is left to the user's mail program.
void AppDelegate::reportProblem() {
  BundleVersions versions = bundleVersions();
  std::string tail = ProblemReport::logTail(base::readFile(Log::logFilePath()));
  std::string systemVersion = shell_.systemVersion();
  std::string url = ProblemReport::mailtoUrl(ProblemReport::supportAddress, ProblemReport::subject(versions),
                                             ProblemReport::body(versions, systemVersion, tail));
  shell_.openUrl(url);
}

}  // namespace vexa
