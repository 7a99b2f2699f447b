// Vexa: the desktop automation server. Reads no command-line arguments; the
// MCP endpoint is http://127.0.0.1:19820/mcp, its token in ~/.vexa/config.json.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QDesktopServices>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <cstdlib>

#include "app/app_delegate.h"
#include "app/app_services.h"
#include "app/live_objects.h"
#include "app/tray_status_item.h"
#include "base/log.h"
#include "base/main_queue.h"
#include "base/paths.h"
#include "base/process_end.h"
#include "calendar/vdir_calendar_store.h"
#include "embedding/code_index_bridge.h"
#include "platform/linux/linux_backends.h"
#include "platform/linux/x11_errors.h"
#include "platform/login_items.h"
#include "platform/platform.h"
#include "recording/window_recorder.h"
#include "speech/speech_providers.h"
#include "onboarding/onboarding_window.h"
#include "ui/hot_key_manager.h"
#include "ui/launch_at_login.h"
#include "ui/recording_hud.h"
#include "ui/settings_window.h"
#include "ui/skills_installer.h"
#include "ui/vexa_alert.h"
#include "ui/window_picker_dialog.h"

namespace {

int quitRequestFd = -1;

// Any thread may take the signal, whatever its mask (libraries start threads
// of their own): the handler only wakes the event loop, which ends Vexa in
// order.
void requestQuit(int) {
  int saved = errno;
  (void)!::write(quitRequestFd, "q", 1);
  errno = saved;
}

// Without a display Vexa runs offscreen, without a status item; with one that
// cannot be reached it falls back to offscreen as well.
void choosePlatform() {
  if (std::getenv("QT_QPA_PLATFORM")) return;
  bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  ::setenv("QT_QPA_PLATFORM", display ? "xcb;wayland;offscreen" : "offscreen", 1);
}

// Each client connection holds a descriptor; the soft limit's usual 1,024
// would cap them long before the hard limit does.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The live steps, with those of the windows' layer, which sits above the shell.
class ShellServices final : public vexa::LiveAppServices {
 public:
  ShellServices(vexa::HotKeyManager& hotKeys, vexa::SkillsInstaller& skills) : hotKeys_(hotKeys), skills_(skills) {}
  void refreshInstalledSkills() override { skills_.autoRefresh(); }
  void registerHotKey(std::function<void()> action) override { hotKeys_.registerKey(std::move(action)); }

 private:
  vexa::HotKeyManager& hotKeys_;
  vexa::SkillsInstaller& skills_;
};

// The desktop through Qt, and the windows of ui/, each made once for the process.
class QtDesktopShell final : public vexa::DesktopShell {
 public:
  QtDesktopShell(QApplication& application, vexa::SettingsWindow& settings,
                 std::shared_ptr<vexa::OnboardingWindow>& onboarding, vexa::RecordingHUD& hud)
      : application_(application), settings_(settings), onboarding_(onboarding), hud_(hud) {}

  std::unique_ptr<vexa::StatusItem> makeStatusItem() override { return vexa::TrayStatusItem::create(); }
  void runOnMainAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
    QTimer::singleShot(delay, &application_, std::move(task));
  }
  void openUrl(const std::string& url) override {
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url))))
      vexa::Log::error("app", "cannot open the mail application");
  }
  bool launchAtLoginEnabled() override {
    return vexa::platform::isInstalled<vexa::platform::LoginItems>() && vexa::LaunchAtLogin::isEnabled();
  }
  void toggleLaunchAtLogin() override { vexa::LaunchAtLogin::toggle(); }
  void offerLaunchAtLogin() override {
    vexa::QtAlertPresenter presenter;
    vexa::LaunchAtLogin::promptIfNeeded(presenter);
  }
  void showSettings() override { settings_.show(); }
  void showOnboarding() override { onboarding_->show(); }
  void showOnboardingIfNeeded() override { onboarding_->showIfNeeded(); }
  void showRecordingHUD(bool micOn) override { hud_.show(micOn); }
  void setRecordingHUDMicOn(bool micOn) override { hud_.setMicOn(micOn); }
  void hideRecordingHUD() override { hud_.hide(); }
  std::string systemVersion() override { return QSysInfo::prettyProductName().toStdString(); }
  void quit() override { application_.quit(); }
  void fail(int status) override { QCoreApplication::exit(status); }

 private:
  QApplication& application_;
  vexa::SettingsWindow& settings_;
  std::shared_ptr<vexa::OnboardingWindow>& onboarding_;
  vexa::RecordingHUD& hud_;
};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();
  // SIGTERM and SIGINT end Vexa through the event loop, so termination runs.
  int quitPipe[2];
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  quitRequestFd = quitPipe[1];
  struct sigaction quit{};
  quit.sa_handler = requestQuit;
  sigemptyset(&quit.sa_mask);
  quit.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &quit, nullptr);
  ::sigaction(SIGINT, &quit, nullptr);

  if (auto folders = vexa::base::checkApplicationFolders(); !folders) {
    std::fprintf(stderr, "vexa: %s\n", folders.error().c_str());
    vexa::Log::error("app", folders.error());
    vexa::base::endProcess(1);
  }

  // Before the toolkit or any backend opens a display: no X error ends Vexa.
  vexa::platform::x11::installErrorHandler();
  choosePlatform();
  QApplication application(argc, argv);
  // Qt's shared worker pool, where its image conversions run, is made on this
  // thread: one first made by a worker thread that has since ended corrupts
  // the heap as it is torn down at exit.
  QThreadPool::globalInstance();
  // The toolkit put its own in as it opened its display.
  vexa::platform::x11::installErrorHandler();
  application.setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("Vexa");

  vexa::base::MainQueue::bindToCurrentThread();
  vexa::base::MainQueue::setWakeHandler([&application] {
    QMetaObject::invokeMethod(&application, [] { vexa::base::MainQueue::drain(); }, Qt::QueuedConnection);
  });

  QSocketNotifier quitRequests(quitPipe[0], QSocketNotifier::Read);
  QObject::connect(&quitRequests, &QSocketNotifier::activated, [&application, fd = quitPipe[0]] {
    char drained[64];
    while (::read(fd, drained, sizeof drained) > 0) {
    }
    application.quit();
  });

  vexa::platform::installLinuxBackends();
  vexa::platform::install<vexa::platform::WindowPicker>(std::make_shared<vexa::QtWindowPicker>());
  vexa::platform::install<vexa::platform::Alerts>(std::make_shared<vexa::QtAlerts>());
  vexa::platform::install<vexa::platform::CalendarStore>(std::make_shared<vexa::calendar::VdirCalendarStore>());
  // The services of the windows' layer sit above the shell, so they join here.
  // Made once and kept for the process, as the windows below are.
  static auto* hotKeys = new vexa::HotKeyManager;
  static auto* skills = new vexa::SkillsInstaller;
  auto services = std::make_shared<ShellServices>(*hotKeys, *skills);
  vexa::connectLiveSessions();

  // Both kept for the life of the process and never destroyed: their widgets
  // must not outlive the application object at exit.
  vexa::VoiceSettingsSpeech speech{vexa::liveSpeech().manager, vexa::liveSpeech().localVoice};
  static auto* settings = new vexa::SettingsWindow(speech);
  static auto* onboarding = new std::shared_ptr<vexa::OnboardingWindow>(
      vexa::OnboardingWindow::create({*skills, vexa::CodeSearchStep::indexerOver(vexa::CodeIndex::shared()), speech}));
  // The HUD's stop button is the menu's command; the recorder stops and starts within its own time limits, so
  // the main thread may wait for the microphone's restart.
  static vexa::AppDelegate* delegate = nullptr;
  static auto* hud = new vexa::RecordingHUD({
      .restartForMicToggle = [] { return vexa::liveWindowRecorder().restartForMicToggle(); },
      .toggleRecording = [] { delegate->toggleRecording(); },
  });
  static auto* shell = new QtDesktopShell(application, *settings, *onboarding, *hud);

  // The application holds its delegate for the life of the process.
  delegate = new vexa::AppDelegate(*shell, std::move(services));
  QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { delegate->applicationWillTerminate(); });
  QTimer::singleShot(0, &application, [] { delegate->applicationDidFinishLaunching(); });

  // The termination has stopped what must stop; the start-up's background work may still run.
  vexa::base::endProcess(application.exec());
}
