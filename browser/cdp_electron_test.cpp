#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/process.h"
#include "base/user_defaults.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/process_table.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/ports.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// An Electron application as the session sees one: a desktop entry whose
// program has resources/app beside it. The program is a script that runs a
// headless Chromium on the given pages with whatever debug port it is given,
// and stops it when asked to quit. Headless Chromium takes one page to start
// with; that page may open others.
struct ElectronStandIn {
  explicit ElectronStandIn(const fs::path& home, const std::string& page) {
    fs::path folder = home / "opt/standin";
    program = folder / "standin-app";
    fs::create_directories(folder / "resources/app");
    std::string chromium = CDPChromeLauncher::findChromeBinary().value_or("chromium");
    log = folder / "standin.log";
    write(program, "#!/bin/sh\n"
                   "exec 2>>'" + log.string() + "'\n"
                   // Started without a port while told to, it plays an instance that ignores the quit request.
                   "case \"$*\" in *--remote-debugging-port=*|*--remote-debugging-pipe*) ;; *) if [ -e '" +
                   (folder / "ignore-quit").string() + "' ]; then trap '' TERM; : > '" + (folder / "ignoring-quit").string() +
                   "'; while :; do sleep 1; done; fi ;; esac\n"
                   // Told to, it plays an application that never speaks over the DevTools pipe.
                   "if [ -e '" + (folder / "deaf").string() + "' ]; then exec 3<&- 4>&-; trap 'exit 0' TERM; "
                   "while :; do sleep 1; done; fi\n"
                   // A quit request may come before the browser is started: it is stopped as soon as it is.
                   "trap 'quit=1; [ -n \"$child\" ] && kill -TERM $child 2>/dev/null' TERM\n"
                   "'" + chromium + "' --headless=new --disable-gpu --disable-quic --no-first-run "
                   "--no-default-browser-check --disable-background-networking --disable-component-update "
                   "--disable-sync --disable-extensions --disable-popup-blocking" + (::geteuid() == 0 ? " --no-sandbox" : "") +
                   " --user-data-dir='" + (folder / "profile-").string() + "'$$ \"$@\" '" + page + "' &\n"
                   "child=$!\n"
                   "[ -n \"$quit\" ] && kill -TERM $child\n"
                   // A trapped signal ends the first wait; the second waits for the browser to go.
                   "wait $child; wait $child\n");
    ::chmod(program.c_str(), 0700);
    entry = home / ".local/share/applications/org.example.StandIn.desktop";
    write(entry, "[Desktop Entry]\nType=Application\nName=Stand In\nExec=" + program.string() + " %U\n");
  }

  // The wrapper scripts running now.
  std::vector<pid_t> instances() const {
    std::vector<pid_t> pids;
    for (const auto& process : process_table::allProcesses())
      if (process.arguments.size() >= 2 && process.arguments[1] == program.string()) pids.push_back(process.pid);
    return pids;
  }

  fs::path program;
  fs::path entry;
  fs::path log;
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

class ElectronOnChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace->readDesktopEntries(true);
    site.addRoute("/app.html", "text/html", "<title>Stand In Home</title><p>app</p>");
    // The application's own window shows a local page, which opens its web page.
    write(home.path() / "local.html",
          "<title>Local</title><script>window.open('" + site.url("/app.html") + "')</script>");
  }
  void TearDown() override {
    bridge->detachElectron();
    for (pid_t pid : standIn.instances()) ::kill(pid, SIGTERM);
    waitUntil([&] { return standIn.instances().empty(); });
  }

  testing::ScopedTempHome home;
  testing::LogCapture log;
  testing::FixtureHttpServer site;
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Workspace> installed{workspace};
  ElectronStandIn standIn{home.path(), "file://" + (home.path() / "local.html").string()};
  uint16_t port = testing::freePortRange(1);
  std::shared_ptr<CDPBridge> bridge =
      std::make_shared<CDPBridge>(CDPBridge::Role::electron("org.example.StandIn"), port, TabStore::shared());
};

TEST_F(ElectronOnChromium, RelaunchesTheApplicationOverItsPipePrefersTheWebPageAndDetachStopsIt) {
  // The user's own instance, started without a debug port, is asked to quit first.
  auto own = base::spawnDetached({standIn.program.string()});
  ASSERT_TRUE(own);
  ASSERT_TRUE(waitUntil([&] { return standIn.instances().size() == 1; }));
  // A user's instance has long been up; a browser asked to quit while it is
  // still setting itself up may not hear it, so the test waits for its page.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& process : process_table::allProcesses())
      if (process_table::isSelfOrDescendant(process.pid, *own))
        // Chromium's helpers show their command line as one blank-joined text.
        for (const auto& argument : process.arguments)
          if (argument.find("--type=renderer") != std::string::npos) return true;
    return false;
  }, 60s)) << "the user's instance shows its page";

  json attached = bridge->attachElectron("org.example.StandIn", std::nullopt);
  ASSERT_EQ(attached.value("status", ""), "attached") << attached.dump();
  EXPECT_EQ(attached["transport"], "cdp-electron");
  EXPECT_EQ(attached["bundle_id"], "org.example.StandIn");
  EXPECT_EQ(attached["app"], "org.example.StandIn") << "no name given: the bundle id";
  EXPECT_EQ(attached["port"], nullptr);
  EXPECT_EQ(attached["url"], site.url("/app.html"))
      << "the web page is chosen over the local one; pages now: " << json(bridge->launcher().targets()).dump()
      << "\nthe application's log:\n" << base::readFile(standIn.log).value_or("");
  EXPECT_EQ(attached["title"], "Stand In Home");
  EXPECT_FALSE(process_table::exists(*own)) << "the earlier instance quit";
  EXPECT_TRUE(log.contains("[cdp-bridge] Attached to Electron app org.example.StandIn over its pipe, target " +
                           attached.value("target_id", "")));
  EXPECT_TRUE(bridge->tabs().isConnected());
  auto relaunched = bridge->chromePid();
  ASSERT_TRUE(relaunched);
  EXPECT_EQ(standIn.instances(), std::vector<pid_t>{*relaunched});
  // No debug port: the browser it runs was given the pipe and nothing listens on the session's port.
  bool piped = false;
  for (const auto& process : process_table::allProcesses()) {
    if (!process_table::isSelfOrDescendant(process.pid, *relaunched)) continue;
    for (const auto& argument : process.arguments) {
      EXPECT_FALSE(argument.starts_with("--remote-debugging-port")) << argument;
      piped = piped || argument == "--remote-debugging-pipe";
    }
  }
  EXPECT_TRUE(piped);
  EXPECT_FALSE(CDPBridge::portListenerPid(port));
  EXPECT_EQ(bridge->withState([](CDPBridge::State& s) { return s.electronBundleID; }), "org.example.StandIn");

  // The page works as a prepared Chrome tab does.
  auto title = bridge->agentWorld().evaluateExpression("document.title");
  EXPECT_EQ(title, json("Stand In Home"));

  bridge->detachElectron();
  EXPECT_TRUE(log.contains("[cdp-bridge] Detached Electron CDP session"));
  EXPECT_TRUE(waitUntil([&] { return standIn.instances().empty(); }))
      << "the relaunched application and its browser are stopped";
  bridge->withState([](CDPBridge::State& s) {
    EXPECT_FALSE(s.client || s.currentTargetId || s.electronBundleID);
    EXPECT_TRUE(s.ownedTargetIds.empty());
  });
  EXPECT_FALSE(bridge->isRunning());
}

// An application that never speaks over the pipe is refused, not given a
// port, and the instance started for the session is stopped.
TEST_F(ElectronOnChromium, AnApplicationDeafToThePipeIsRefusedAndStopped) {
  write(standIn.program.parent_path() / "deaf", "");
  json refused = bridge->attachElectron("org.example.StandIn", "Stand In");
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"].get<std::string>().rfind("Stand In did not answer over the DevTools pipe (", 0), 0u)
      << refused.dump();
  EXPECT_NE(refused["error"].get<std::string>().find("set \"vexa_electron_debug_port\": true in ~/.vexa/defaults.json"),
            std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return standIn.instances().empty(); })) << "the instance started is stopped";
  EXPECT_FALSE(bridge->isRunning());
  EXPECT_FALSE(CDPBridge::portListenerPid(port));
}

// With the setting a user may turn on, the application gets a debug port as before.
class ElectronOnItsPort : public ElectronOnChromium {
 protected:
  void SetUp() override {
    ElectronOnChromium::SetUp();
    base::UserDefaults::standard().set("vexa_electron_debug_port", true);
  }
};

TEST_F(ElectronOnItsPort, AttachesOnThePortWhenTheUserAllowsIt) {
  json attached = bridge->attachElectron("org.example.StandIn", std::nullopt);
  ASSERT_EQ(attached.value("status", ""), "attached") << attached.dump();
  EXPECT_EQ(attached["port"], port);
  EXPECT_EQ(attached["url"], site.url("/app.html"));
  EXPECT_TRUE(log.contains("[cdp-bridge] Attached to Electron app org.example.StandIn on port " +
                           std::to_string(port) + ", target " + attached.value("target_id", "")));
  auto relaunched = bridge->chromePid();
  ASSERT_TRUE(relaunched);
  auto listener = CDPBridge::portListenerPid(port);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(process_table::isSelfOrDescendant(*listener, *relaunched));
}

TEST_F(ElectronOnItsPort, AttachingAgainEndsTheInstanceOnThePortAndNamesTheApplicationInErrors) {
  json first = bridge->attachElectron("org.example.StandIn", "Stand In");
  ASSERT_EQ(first.value("status", ""), "attached") << first.dump() << base::readFile(standIn.log).value_or("");
  EXPECT_EQ(first["app"], "Stand In");
  auto earlier = bridge->chromePid();
  ASSERT_TRUE(earlier);

  json second = bridge->attachElectron("org.example.StandIn", "Stand In");
  ASSERT_EQ(second.value("status", ""), "attached") << second.dump();
  EXPECT_TRUE(log.contains("Terminating lingering CDP process " + std::to_string(*earlier) + " on port " +
                           std::to_string(port)));
  EXPECT_TRUE(waitUntil([&] { return !process_table::exists(*earlier); }));
  EXPECT_NE(bridge->chromePid(), earlier);
  EXPECT_EQ(standIn.instances().size(), 1u);
}

TEST_F(ElectronOnChromium, AnInstanceThatIgnoresTheQuitRequestIsLeftAndTheAttachGoesOn) {
  write(standIn.program.parent_path() / "ignore-quit", "");
  auto stubborn = base::spawnDetached({standIn.program.string()});
  ASSERT_TRUE(stubborn);
  // Only once its trap is set does it ignore the request; before that a busy machine would see it quit.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(standIn.program.parent_path() / "ignoring-quit"); }));
  ASSERT_EQ(standIn.instances().size(), 1u);

  json attached = bridge->attachElectron("org.example.StandIn", std::nullopt);
  EXPECT_EQ(attached.value("status", ""), "attached") << attached.dump();
  EXPECT_TRUE(log.contains("[cdp-bridge] warning: org.example.StandIn still running after terminate \u2014 proceeding anyway"));
  EXPECT_TRUE(process_table::exists(*stubborn)) << "asked to quit, never forced";
  EXPECT_EQ(standIn.instances().size(), 2u);
  ::kill(*stubborn, SIGKILL);
}

TEST_F(ElectronOnChromium, AnApplicationShowingOnlyALocalPageIsAttachedToItOnceNoWebPageCameInTime) {
  write(home.path() / "local.html", "<title>Local</title><p>nothing but this</p>");
  json attached = bridge->attachElectron("org.example.StandIn", std::nullopt);
  ASSERT_EQ(attached.value("status", ""), "attached") << attached.dump();
  EXPECT_EQ(attached["url"], "file://" + (home.path() / "local.html").string());
  EXPECT_EQ(attached["title"], "Local");
}

TEST_F(ElectronOnItsPort, APortHeldByAnotherProgramIsLeftAloneWithAnErrorNamingIt) {
  testing::PlainListener foreign(port);
  json refused = bridge->attachElectron("org.example.StandIn", std::nullopt);
  std::string self = fs::path(process_table::arguments(::getpid()).value().front()).filename().string();
  EXPECT_EQ(refused, json({{"error", "port " + std::to_string(port) + " is held by another process (pid " +
                                         std::to_string(::getpid()) + ", " + self + ")"}}));
  EXPECT_EQ(CDPBridge::portListenerPid(port), ::getpid()) << "the holder keeps its port";
  EXPECT_TRUE(standIn.instances().empty()) << "nothing was started";
}

// A listener of another user, whose process this user cannot see, is named by
// its owner; the listener runs as nobody, so this needs root.
TEST_F(ElectronOnItsPort, APortHeldByAnotherUserIsNamedByItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "the listener must run as another user, which needs root";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    testing::PlainListener held(port);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  json refused = bridge->attachElectron("org.example.StandIn", std::nullopt);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(refused, json({{"error", "port " + std::to_string(port) + " is held by another user's process (uid 65534)"}}));
  EXPECT_TRUE(standIn.instances().empty()) << "nothing was started";
}

TEST_F(ElectronOnChromium, ApplicationsThatCannotBeFound) {
  write(home.path() / ".local/share/applications/org.example.Gone.desktop",
        "[Desktop Entry]\nType=Application\nName=Gone\nExec=" + (home.path() / "nowhere/gone").string() + "\n");
  struct Case {
    std::string bundleID;
    std::string error;
  } cases[] = {
      {"org.example.Unknown", "Could not locate app with desktop-entry id org.example.Unknown"},
      {"org.example.Gone",
       "No executable found inside " + (home.path() / ".local/share/applications/org.example.Gone.desktop").string()},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge->attachElectron(c.bundleID, std::nullopt), json({{"error", c.error}}));
}

}  // namespace
}  // namespace vexa
