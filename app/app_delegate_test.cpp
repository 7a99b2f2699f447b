/*
 * Tests the application shell from launch to quit against fakes for the desktop, the subsystems
 * and the platform services. The fixture is itself the desktop shell, so what the delegate asks of
 * it lands in the fixture's fields, while hooks on the fake services supply state and record
 * calls. A temporary home keeps the token, the config and the log of each test apart. Notices are
 * posted from a second thread that is joined before the main queue is drained on the test's
 * thread, so their effects can be checked without waiting. The HTTP test uses a real server on a
 * free port.
 */
#include "app/app_delegate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "app/app_services.h"
#include "app/test_http_client.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/main_queue.h"
#include "base/notification_center.h"
#include "base/semaphore.h"
#include "base/shared_config.h"
#include "base/test_support.h"
#include "base/user_defaults.h"
#include "platform/fake/fake_login_items.h"
#include "platform/fake/fake_notifications.h"
#include "platform/fake/fake_window_picker.h"
#include "platform/platform.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the last title, menu and callback it was given, so a test can read what the user would see
// and call `perform` as a click would.
class FakeStatusItem : public StatusItem {
 public:
  void setTitle(const std::string& t) override { title = t; }
  void setMenu(const std::vector<StatusMenuItem>& menu, std::function<void(const std::string&)> p) override {
    items = menu;
    perform = std::move(p);
  }
  // Looks the entry up by action because titles change with the state. The reference points into
  // `items`, so it is good only until the next `setMenu`; a missing action throws and thereby
  // fails the test.
  const StatusMenuItem& item(const std::string& action) const {
    for (const auto& i : items)
      if (i.action == action) return i;
    throw std::out_of_range(action);
  }
  std::string title;
  std::vector<StatusMenuItem> items;
  std::function<void(const std::string&)> perform;
};

mode_t modeOf(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits and leaves the permissions, for example 0600.
  return st.st_mode & 0777;
}

// Each step runs what the test set for it, else does what the shell's
// default does: nothing.
struct FakeAppServices final : AppServices {
  // A hook left empty means that the step does nothing, or answers false or nothing, so each test
  // sets only the ones it is about.
  std::function<void()> onLoadEmbeddingEngine, onLoadSemanticCatalogue, onWarmUpToolGroups, onWarmUpIntentClassifier,
      onBackfillIntentEmbeddings, onStartExtensions, onLoadSpeechConfig, onStopRecording, onCancelMenuPicker,
      onShutdownAutomationBrowser, onShutdownEmbeddingEngine;
  std::function<void(std::function<void()>)> onRegisterHotKey;
  std::function<bool()> onIsRecording, onMenuPickerActive, onHumanGateAwaiting, onAutomationBrowserRunning;
  std::function<std::optional<std::string>()> onStartRecordingFromMenuPicker;
  std::function<void(const std::string&, const std::string&, const std::string&)> onRequestHumanGate;

  void loadEmbeddingEngine() override { run(onLoadEmbeddingEngine); }
  void loadSemanticCatalogue() override { run(onLoadSemanticCatalogue); }
  void warmUpToolGroups() override { run(onWarmUpToolGroups); }
  void warmUpIntentClassifier() override { run(onWarmUpIntentClassifier); }
  void backfillIntentEmbeddings() override { run(onBackfillIntentEmbeddings); }
  void startExtensions() override { run(onStartExtensions); }
  void loadSpeechConfig() override { run(onLoadSpeechConfig); }
  void registerHotKey(std::function<void()> action) override {
    if (onRegisterHotKey) onRegisterHotKey(std::move(action));
  }
  // An unset hook answers false, because `&&` stops before calling it. The other yes-or-no
  // questions below work the same way.
  bool isRecording() override { return onIsRecording && onIsRecording(); }
  bool menuPickerActive() override { return onMenuPickerActive && onMenuPickerActive(); }
  void stopRecording() override { run(onStopRecording); }
  void cancelMenuPicker() override { run(onCancelMenuPicker); }
  std::optional<std::string> startRecordingFromMenuPicker() override {
    // An unset hook answers nullopt, which the delegate takes as a picker that opened without a
    // refusal.
    return onStartRecordingFromMenuPicker ? onStartRecordingFromMenuPicker() : std::nullopt;
  }
  bool humanGateAwaiting() override { return onHumanGateAwaiting && onHumanGateAwaiting(); }
  void requestHumanGate(const std::string& reason, const std::string& prompt, const std::string& hint) override {
    if (onRequestHumanGate) onRequestHumanGate(reason, prompt, hint);
  }
  bool automationBrowserRunning() override { return onAutomationBrowserRunning && onAutomationBrowserRunning(); }
  void shutdownAutomationBrowser() override { run(onShutdownAutomationBrowser); }
  void shutdownEmbeddingEngine() override { run(onShutdownEmbeddingEngine); }

 private:
  static void run(const std::function<void()>& step) {
    // Calling an empty std::function throws, so unset hooks are skipped here.
    if (step) step();
  }
};

// The fixture is the delegate's desktop: it keeps what the delegate asks of it.
class AppDelegateTest : public ::testing::Test, public DesktopShell {
 protected:
  // The log goes into the temporary home before the test body runs, so `logText` sees the lines of
  // this test only.
  void SetUp() override { Log::setLogFilePathForTesting((home_.path() / "vexa.log").string()); }
  std::unique_ptr<StatusItem> makeStatusItem() override {
    auto item = std::make_unique<FakeStatusItem>();
    // The delegate owns the item, so this plain pointer is good only as long as the delegate of
    // the test lives.
    statusItem_ = item.get();
    return item;
  }
  void openUrl(const std::string& url) override { opened_.push_back(url); }
  void quit() override { ++quits_; }
  // A fixed name with spaces and a slash lets the report test check how the link encodes them.
  std::string systemVersion() override { return "Debian GNU/Linux 12 (bookworm)"; }
  bool launchAtLoginEnabled() override { return launchAtLogin_; }
  void toggleLaunchAtLogin() override { launchAtLogin_ = !launchAtLogin_; }
  void showSettings() override { called_.push_back("settings"); }
  void showOnboarding() override { called_.push_back("onboarding"); }
  void TearDown() override { Log::setLogFilePathForTesting(""); }
  std::string logText() {
    // Flushing first makes lines that are still pending visible in the file.
    Log::flush();
    return base::readFile(home_.path() / "vexa.log").value_or("");
  }
  fs::path configPath() { return home_.path() / ".vexa" / "config.json"; }
  // The file must exist and hold valid JSON; the optional is dereferenced without a check.
  json config() { return json::parse(*base::readFile(configPath())); }

  // Members are set up in this order and torn down in reverse, so the home exists before the fakes
  // and outlasts them, and each fake exists before the backend that installs it.
  testing::ScopedTempHome home_;
  std::shared_ptr<platform::FakeLoginItems> loginItems_ = std::make_shared<platform::FakeLoginItems>();
  std::shared_ptr<platform::FakeNotifications> notifications_ = std::make_shared<platform::FakeNotifications>();
  platform::ScopedBackend<platform::LoginItems> loginBackend_{loginItems_};
  platform::ScopedBackend<platform::Notifications> notifyBackend_{notifications_};
  FakeStatusItem* statusItem_ = nullptr;
  std::vector<std::string> called_;  // the windows shown, and the recordings asked for
  std::vector<std::string> opened_;
  int quits_ = 0;
  bool launchAtLogin_ = false;
};

// Asks for the token twice to see that the stored one comes back, then stores an empty one to see
// it replaced.
TEST_F(AppDelegateTest, TheTokenIsMadeOnceAndReused) {
  std::string first = AppDelegate::loadOrCreateBearerToken();
  // 32 digits are what is left of a UUID once its four hyphens are removed.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(AppDelegate::loadOrCreateBearerToken(), first);
  // The token is stored in this file, so the file and its directory must be open to their owner
  // only.
  EXPECT_EQ(modeOf(home_.path() / ".vexa" / "defaults.json"), 0600u);
  EXPECT_EQ(modeOf(home_.path() / ".vexa"), 0700u);

  base::UserDefaults::standard().set("vexa_bearer_token", "");
  std::string replaced = AppDelegate::loadOrCreateBearerToken();
  EXPECT_NE(replaced, first);
  EXPECT_EQ(replaced.size(), 32u);
}

// Each case gives the config's content before the write, the content expected after it, and the
// backup expected beside it, where nullopt means no such file.
TEST_F(AppDelegateTest, SharedConfigKeepsOtherKeysAndSavesWhatItCannotRead) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    json after;
    std::optional<std::string> backup;
  };
  // Content that is not a JSON object cannot be merged, so it must survive unchanged in the backup
  // while a new config takes its place. An empty file holds nothing to save and leaves no backup.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {{"token", "t"}, {"port", 19820}}, std::nullopt},
      {"empty file", "", {{"token", "t"}, {"port", 19820}}, std::nullopt},
      {"other keys kept, wsPort dropped",
       R"({"token":"old","port":"1","wsPort":9,"tts_provider":"openai","openai_api_key":"k"})",
       {{"token", "t"}, {"port", 19820}, {"tts_provider", "openai"}, {"openai_api_key", "k"}}, std::nullopt},
      {"not JSON", "{token: broken", {{"token", "t"}, {"port", 19820}}, "{token: broken"},
      {"not an object", "[1,2]", {{"token", "t"}, {"port", 19820}}, "[1,2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(configPath());
    // The old backup is removed too, so that one found after the write can only come from the
    // current case.
    fs::remove(configPath().string() + ".bak");
    if (c.before) {
      // The file starts out as 0644, so the 0600 expected below shows that the write tightens the
      // mode and does not inherit it.
      ASSERT_TRUE(base::writeFileAtomically(configPath(), *c.before, 0644));
    }
    AppDelegate::writeSharedConfig("t", 19820);
    EXPECT_EQ(config(), c.after);
    // One case starts with the port as the string "1"; the write has to turn it into a number.
    EXPECT_TRUE(config()["port"].is_number());
    EXPECT_EQ(modeOf(configPath()), 0600u);
    // Comparing optionals covers both questions at once: whether a backup exists and what it
    // holds.
    EXPECT_EQ(base::readFile(configPath().string() + ".bak"), c.backup);
  }
  EXPECT_NE(logText().find("[app] Wrote config to ~/.vexa/config.json"), std::string::npos);
}

// Eight threads add ten keys each, all distinct, such as w3_7. If two updates read the same old
// file, the later write would drop the other's key and fewer than 80 would remain.
TEST_F(AppDelegateTest, ConcurrentConfigWritersLoseNothing) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([i] {
      for (int k = 0; k < 10; ++k)
        (void)base::updateSharedConfig([&](json& c) { c["w" + std::to_string(i) + "_" + std::to_string(k)] = k; });
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(config().size(), 80u);
}

// Holds the first warm-up step back while a client talks to the server, to show that the launch
// does not wait for the models.
TEST_F(AppDelegateTest, ServerAnswersWhileWarmUpsStillRun) {
  base::Semaphore release;
  std::atomic<int> warmed{0};
  std::vector<std::string> order;
  std::mutex orderLock;
  // The steps are noted from the test's thread and from a background worker, so the list needs the
  // lock.
  auto note = [&](const char* step) {
    std::lock_guard guard(orderLock);
    order.push_back(step);
  };
  auto services = std::make_shared<FakeAppServices>();
  services->onLoadEmbeddingEngine = [&] {
    // The limit keeps a worker from hanging for good if the test stops early and never signals.
    release.wait(10s);
    note("embedding");
  };
  services->onLoadSemanticCatalogue = [&] { note("catalogue"); };
  services->onWarmUpToolGroups = [&] { note("groups"); };
  services->onWarmUpIntentClassifier = [&] { note("intents"); };
  services->onBackfillIntentEmbeddings = [&] {
    // The note comes before the counter, so once `warmed` is seen as 1 the list already holds its
    // last entry.
    note("backfill");
    ++warmed;
  };
  services->onStartExtensions = [&] { note("extensions"); };
  services->onLoadSpeechConfig = [&] { note("speech"); };
  services->onRegisterHotKey = [&](std::function<void()>) { note("hotkey"); };

  // Port 0 lets the system choose a free port, so tests do not collide; `boundPort` tells which
  // one it was.
  AppDelegate delegate(*this, services, 0);
  delegate.applicationDidFinishLaunching();
  ASSERT_NE(delegate.mcpServer()->boundPort(), 0);
  EXPECT_EQ(statusItem_->title, AppDelegate::productGlyph);

  testing::RawHttpClient client(delegate.mcpServer()->boundPort());
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
  // The request is written out by hand, so Content-Length must be the exact size of the body for
  // the server to know where it ends.
  client.send("POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + delegate.token() +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string answer = client.readAnswer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  // The engine step is still waiting for `release`, so a count of 0 shows that the answer came
  // before the warm-up was done.
  EXPECT_EQ(warmed.load(), 0);

  release.signal();
  // Polls for at most 200 times 10 ms, about two seconds, and goes on as soon as the last step has
  // run.
  for (int i = 0; i < 200 && warmed.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::lock_guard guard(orderLock);
  // The order is fixed although two threads write it: extensions, speech and the hot key are noted
  // during the launch, while the five warm-up steps cannot begin to note until the release.
  EXPECT_EQ(order, (std::vector<std::string>{"extensions", "speech", "hotkey", "embedding", "catalogue", "groups",
                                             "intents", "backfill"}));
  auto log = logText();
  EXPECT_NE(log.find("[app] Vexa started on port"), std::string::npos);
  EXPECT_NE(log.find("[app] notification auth granted=true"), std::string::npos);
}

// Goes through the menu the way a user would, calling each command by its action string and
// checking what reaches the desktop, the recorder or the notification service.
TEST_F(AppDelegateTest, MenuItemsCarryOutTheirCommands) {
  bool recording = false;
  auto services = std::make_shared<FakeAppServices>();
  // The hook reads the local flag when it is called, so a later change shows up at the next
  // rebuild of the menu.
  services->onIsRecording = [&] { return recording; };
  services->onStartRecordingFromMenuPicker = [&]() -> std::optional<std::string> {
    called_.push_back("record");
    recording = true;
    return std::nullopt;
  };
  // This line is written to the log so that the problem report has something recognisable to quote
  // at the end.
  Log::info("app", "a line for the report");

  AppDelegate delegate(*this, services, 0);
  delegate.applicationDidFinishLaunching();
  auto& item = *statusItem_;
  EXPECT_EQ(item.item("toggleRecording").title, "Start Recording   Ctrl+Alt+R");
  EXPECT_FALSE(item.item("toggleLaunchAtLogin").checked);

  item.perform("showSettings");
  item.perform("showOnboarding");
  // The recorder now counts as running, but the menu keeps its old text until the recorder's
  // notice has been handled.
  item.perform("toggleRecording");
  EXPECT_EQ(called_, (std::vector<std::string>{"settings", "onboarding", "record"}));
  // The recorder's notice comes from its own thread; the menu follows on the main queue.
  base::MainQueue::bindToCurrentThread();
  // Joining before the drain makes sure that the notice has put its block on the queue by then.
  std::thread([] {
    base::NotificationCenter::defaultCenter().post(AppDelegate::recordingStateChangedNotification,
                                                   {{"phase", "started"}, {"mic", false}});
  }).join();
  base::MainQueue::drain();
  // The title changed because the rebuild asked `isRecording` again; the notice itself does not
  // carry the menu text.
  EXPECT_EQ(item.item("toggleRecording").title, "Stop Recording   Ctrl+Alt+R");

  // The menu item switches launch at login and shows the new state.
  item.perform("toggleLaunchAtLogin");
  EXPECT_TRUE(launchAtLogin_);
  // `item` is called again after each command because the rebuild replaced the list that the
  // earlier reference pointed into.
  EXPECT_TRUE(item.item("toggleLaunchAtLogin").checked);
  item.perform("toggleLaunchAtLogin");
  EXPECT_FALSE(launchAtLogin_);
  EXPECT_FALSE(item.item("toggleLaunchAtLogin").checked);

  // The started phase above has posted its own notice, which would spoil the count of one below.
  notifications_->posted.clear();
  item.perform("checkForUpdates:");
  ASSERT_EQ(notifications_->posted.size(), 1u);
  EXPECT_NE(notifications_->posted[0].body.find("package manager"), std::string::npos);

  item.perform("reportProblem");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0].starts_with("mailto:"));
  // The link is percent-encoded: a space becomes %20 and the slash in GNU/Linux becomes %2F.
  EXPECT_NE(opened_[0].find("subject=Vexa%20"), std::string::npos);
  EXPECT_NE(opened_[0].find("a%20line%20for%20the%20report"), std::string::npos);
  EXPECT_NE(opened_[0].find("Debian%20GNU%2FLinux%2012"), std::string::npos);

  item.perform("terminate:");
  EXPECT_EQ(quits_, 1);
}

// Runs once with the browser up and once without; the engine must be stopped exactly once in both
// runs.
TEST_F(AppDelegateTest, TerminationStopsTheBrowserOnlyWhenItRuns) {
  for (bool running : {true, false}) {
    SCOPED_TRACE(running);
    int browserStops = 0, engineStops = 0;
    auto services = std::make_shared<FakeAppServices>();
    services->onAutomationBrowserRunning = [&] { return running; };
    services->onShutdownAutomationBrowser = [&] { ++browserStops; };
    services->onShutdownEmbeddingEngine = [&] { ++engineStops; };
    // The delegate is never launched here, so termination must also work without a server or a
    // status item.
    AppDelegate(*this, services, 0).applicationWillTerminate();
    EXPECT_EQ(browserStops, running ? 1 : 0);
    EXPECT_EQ(engineStops, 1);
  }
}

// The recorder, the gate and the HUD as the shell sees them.
class RecordingControlTest : public AppDelegateTest {
 protected:
  // HUD calls are kept as short words in the order they came, so a case can compare the whole
  // sequence at once.
  void showRecordingHUD(bool mic) override { hud_.push_back(mic ? "show mic" : "show"); }
  void setRecordingHUDMicOn(bool mic) override { hud_.push_back(mic ? "mic on" : "mic off"); }
  void hideRecordingHUD() override { hud_.push_back("hide"); }
  void SetUp() override {
    AppDelegateTest::SetUp();
    // Binding the queue to the test's thread makes `drain` run the delegate's blocks here, where
    // the fields can be read without locks.
    base::MainQueue::bindToCurrentThread();
    services_->onIsRecording = [this] { return recording_.load(); };
    services_->onMenuPickerActive = [this] { return pickerOpen_; };
    services_->onStartRecordingFromMenuPicker = [this]() -> std::optional<std::string> {
      recorderCalls_.push_back("open");
      // A refusal returns before the flag is set, so the picker still counts as closed.
      if (pickerRefusal_) return pickerRefusal_;
      pickerOpen_ = true;
      return std::nullopt;
    };
    services_->onCancelMenuPicker = [this] {
      recorderCalls_.push_back("cancel");
      pickerOpen_ = false;
    };
    // The stop runs on a thread of its own that may still be signalling when
    // the test ends, so it holds the semaphore itself.
    services_->onStopRecording = [this, stopped = stopped_] {
      // The flag is cleared before the signal, so a test that has waited for the stop sees the
      // recording as ended.
      recording_ = false;
      stopped->signal();
    };
    services_->onHumanGateAwaiting = [this] { return gateWaits_; };
    services_->onRequestHumanGate = [this](const std::string& reason, const std::string& prompt,
                                           const std::string& hint) {
      gateRequests_.push_back({reason, prompt, hint});
    };
  }

  // A phase posted from the recorder's thread, then the main queue drained.
  void post(const json& info) {
    // Capturing `info` by reference is fine because the thread is joined before this function
    // returns.
    std::thread([&] { base::NotificationCenter::defaultCenter().post(AppDelegate::recordingStateChangedNotification, info); })
        .join();
    base::MainQueue::drain();
  }

  std::shared_ptr<FakeAppServices> services_ = std::make_shared<FakeAppServices>();
  // Atomic because the stop clears it from the thread the delegate starts, while the test's thread
  // reads it.
  std::atomic<bool> recording_{false};
  bool pickerOpen_ = false, gateWaits_ = false;
  std::optional<std::string> pickerRefusal_;
  std::vector<std::string> recorderCalls_, hud_;
  std::vector<std::vector<std::string>> gateRequests_;
  // Starts at 0, so a wait returns only after the stop has signalled or the time is up.
  std::shared_ptr<base::Semaphore> stopped_ = std::make_shared<base::Semaphore>(0);
  platform::ScopedBackend<platform::Alerts> alerts_{std::make_shared<platform::FakeAlerts>()};
};

// Takes one command through each of its meanings by changing the recorder's state between the
// calls.
TEST_F(RecordingControlTest, TheCommandOpensCancelsAndReopensThePickerThenStopsARecording) {
  AppDelegate delegate(*this, services_, 0);
  delegate.applicationDidFinishLaunching();
  // The picker flag goes from false to true, false and true again, which gives open, cancel, open.
  delegate.toggleRecording();
  delegate.toggleRecording();
  delegate.toggleRecording();
  EXPECT_EQ(recorderCalls_, (std::vector<std::string>{"open", "cancel", "open"}));

  // The pick started the recording, which closed the picker.
  pickerOpen_ = false;
  recording_ = true;
  delegate.toggleRecording();
  // The stop runs on a detached thread, so the test has to wait for its signal before it goes on.
  ASSERT_TRUE(stopped_->wait(10s));
  EXPECT_EQ(recorderCalls_.size(), 3u) << "a stop neither opens nor cancels the picker";
  // Each log line shows the state at the moment of the command, before it had any effect.
  auto log = logText();
  for (const char* line : {"[app] toggleRecording: recording=false pickerOpen=false",
                           "[app] toggleRecording: recording=false pickerOpen=true",
                           "[app] toggleRecording: recording=true pickerOpen=false"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // A picker that cannot open says why in the alert.
  pickerOpen_ = false;
  // With a refusal set, the fake returns this text and the picker stays closed; the alert must
  // carry the text unchanged.
  pickerRefusal_ = "window picker is unavailable";
  delegate.toggleRecording();
  auto alerts = std::static_pointer_cast<platform::FakeAlerts>(platform::get<platform::Alerts>())->all();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], std::make_pair(std::string("Couldn't open the window picker"), *pickerRefusal_));
}

// Each case gives a notice and the HUD calls, the user notifications and the gate request it must
// lead to. Anything not listed must not happen, because whole lists are compared.
TEST_F(RecordingControlTest, EachPhaseRefreshesTheMenuAndDrivesTheHudTheNoticesAndTheGate) {
  struct Case {
    json info;
    std::vector<std::string> hud;
    std::vector<std::pair<std::string, std::string>> notices;
    bool gate = false;
  };
  // The end of the disk hint is shared by the delegate's text and the table; only the number
  // before it varies.
  const std::string lowDiskTail =
      " GB free \u2014 free up disk space; long recordings stop when the disk fills.";
  // The odd cases mark the limits: a microphone value of "yes" is not a boolean and counts as off,
  // an empty path counts as none, and 12 or 0 GB free adds no disk hint. The phases "restarting"
  // and "paused" and the notice with no phase refresh the menu and do nothing else.
  std::vector<Case> cases{
      {{{"phase", "started"}, {"mic", true}},
       {"show mic"},
       {{"Recording started", "Press Ctrl+Alt+R or use the tray menu to stop."}}},
      {{{"phase", "started"}, {"mic", "yes"}}, {"show"},
       {{"Recording started", "Press Ctrl+Alt+R or use the tray menu to stop."}}},
      {{{"phase", "restarting"}}, {}, {}},
      {{{"phase", "restarted"}, {"mic", true}}, {"mic on"}, {}},
      {{{"phase", "restarted"}}, {"mic off"}, {}},
      {{{"phase", "stopped"}, {"path", "/home/x/Videos/demo.mp4"}}, {"hide"}, {{"Recording saved", "demo.mp4"}}},
      {{{"phase", "stopped"}, {"path", ""}}, {"hide"}, {}},
      {{{"phase", "stopped"}}, {"hide"}, {}},
      {{{"phase", "interrupted"}, {"path", "/tmp/a/clip.mp4"}, {"reason", "disk full"}, {"disk_free_gb", 4.3}},
       {"hide"},
       {{"Recording interrupted \u2014 partial file saved", "clip.mp4 \u00B7 disk full \u00B7 Only 4.3" + lowDiskTail}}},
      {{{"phase", "interrupted"}, {"disk_free_gb", 12}},
       {"hide"},
       {{"Recording interrupted", "The system stopped the recording."}}},
      {{{"phase", "interrupted"}, {"reason", "display went away"}},
       {"hide"},
       {{"Recording interrupted", "display went away"}}},
      {{{"phase", "interrupted"}, {"disk_free_gb", 0}}, {"hide"}, {{"Recording interrupted", "The system stopped the recording."}}},
      {{{"phase", "low_disk_warning"}, {"disk_free_gb", 7.5}}, {}, {}, true},
      {{{"phase", "paused"}}, {}, {}},
      {json::object(), {}, {}},
  };
  AppDelegate delegate(*this, services_, 0);
  delegate.applicationDidFinishLaunching();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.dump());
    hud_.clear();
    gateRequests_.clear();
    {
      // The launch and earlier cases may have left notices behind, so the list is emptied, under
      // the fake's lock, before each case.
      std::lock_guard guard(notifications_->lock);
      notifications_->posted.clear();
    }
    // Only the started case counts as recording, which is why the title expected below has the dot
    // in that case alone.
    recording_ = c.info.value("phase", "") == "started";
    // Emptying the list first means that any entry found after the post comes from a rebuild
    // caused by this phase.
    statusItem_->items.clear();
    post(c.info);
    EXPECT_FALSE(statusItem_->items.empty()) << "the menu is rebuilt";
    EXPECT_EQ(statusItem_->title, recording_ ? "\u25CF \u25C6" : "\u25C6");
    EXPECT_EQ(hud_, c.hud);
    std::vector<std::pair<std::string, std::string>> notices;
    for (const auto& n : notifications_->posted) {
      notices.emplace_back(n.title, n.body);
      EXPECT_EQ(n.category, "vexa.recording");
      // The pattern is that of a random UUID in capitals: the third group starts with 4 and the
      // fourth with 8, 9, A or B.
      EXPECT_TRUE(std::regex_match(n.identifier, std::regex("vexa\\.recording\\.[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
                                                            "[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
          << n.identifier;
    }
    EXPECT_EQ(notices, c.notices);
    if (c.gate) {
      // Stops the test here if the count is wrong, since the lines below read the first request.
      ASSERT_EQ(gateRequests_.size(), 1u);
      EXPECT_EQ(gateRequests_[0][0], "low_disk");
      EXPECT_EQ(gateRequests_[0][1],
                "Only 7.5 GB free \u2014 long recordings stop when the disk fills. Free up disk space and the "
                "next recording will run cleanly.");
      EXPECT_EQ(gateRequests_[0][2], AppDelegate::kLowDiskHint);
    } else {
      EXPECT_TRUE(gateRequests_.empty());
    }
  }
}

// Covers all four combinations of recording and waiting gate, and checks that a gate notice leaves
// the menu alone.
TEST_F(RecordingControlTest, TheTitleShowsRecordingAndTheWaitingGateAndAGateChangeRedrawsOnlyIt) {
  AppDelegate delegate(*this, services_, 0);
  delegate.applicationDidFinishLaunching();
  struct Case {
    bool recording, gate;
    const char* title;
  };
  for (auto c : {Case{false, false, "\u25C6"}, Case{true, false, "\u25CF \u25C6"},
                 Case{false, true, "\u25C6 \u26A0"}, Case{true, true, "\u25CF \u25C6 \u26A0"}}) {
    // Both flags are set before the notice is posted because the title is computed from them when
    // the queue is drained.
    recording_ = c.recording;
    gateWaits_ = c.gate;
    // The list is emptied here and must still be empty after the drain; a rebuild would fill it
    // again.
    statusItem_->items.clear();
    std::thread([] { base::NotificationCenter::defaultCenter().post(AppDelegate::humanGateChangedNotification, {}); })
        .join();
    base::MainQueue::drain();
    EXPECT_EQ(statusItem_->title, c.title);
    EXPECT_TRUE(statusItem_->items.empty()) << "the menu is not rebuilt for the gate";
  }
}

}  // namespace
}  // namespace vexa
