/*
 * Runs the launcher against scripted, real and foreign browsers and checks what it reports,
 * starts, adopts and stops. The failure tests install a shell script or a broken binary as the
 * browser and compare the error text, the crash count and the log. The pipe test drives a real
 * session from launch to terminate, then matches the browser's sockets against the kernel's TCP
 * tables. The adoption tests put this user's and other listeners on known ports and check which of
 * them the launcher accepts. Waits for another process are polls with a bound, so a hang becomes a
 * failed expectation.
 */
#include "browser/cdp_chrome_launcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "base/file_util.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "browser/cdp_client.h"
#include "browser/chrome_profile.h"
#include "browser/process_table.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/fake_browsers.h"
#include "browser/testing/fake_devtools_server.h"
#include "browser/testing/headless_chromium.h"
#include "base/log_capture.h"
#include "browser/testing/ports.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::FakeBrowsers;

// A browser that ends at once. Exiting before it answers on the pipe counts as a crash even with
// status 0, as the crash table below expects.
const char* kExitZero = "#!/bin/sh\nexit 0\n";

// Members are built in this order and destroyed in reverse: the temporary home is in place before
// the launcher exists, and the launcher goes first at the end, while the home and the log capture
// are still there.
class LauncherTest : public ::testing::Test {
 protected:
  testing::ScopedTempHome home;
  testing::LogCapture log;
  CDPChromeLauncher launcher;
};

TEST_F(LauncherTest, ReportsWhyALaunchFailed) {
  FakeBrowsers browsers;
  EXPECT_FALSE(launcher.launch());
  EXPECT_EQ(launcher.lastLaunchError(),
            "Google Chrome is not installed. Install Chrome from www.google.com/chrome/ and retry.");

  // The literal is split because E is a hex digit: written in one piece, the escape would run on
  // into "ELF". The file has the ELF magic but no valid header after it, so exec refuses it and no
  // process ever runs as the browser.
  browsers.install("chromium", "\x7f" "ELF not really a program\n");
  EXPECT_FALSE(launcher.launch());
  EXPECT_EQ(launcher.lastLaunchError(), "Could not spawn Chrome process: Exec format error");
  EXPECT_EQ(CDPChromeLauncher::consecutiveCrashes(), 0) << "only crashes count";
  EXPECT_EQ(launcher.port(), 0);
}

// One launcher goes through four crashes in a row, so the order of the cases matters: the count
// climbs 1, 2, 3, 4 whatever the cause of each.
TEST_F(LauncherTest, CrashMessagesNameTheCauseAndCountRepeats) {
  FakeBrowsers browsers;
  std::string profile = chrome_profile::profileDirectory();
  // Captures the pid, the seconds and the cause. The first two differ from run to run, so the
  // matched text itself is reused as the start of the expected message and the seconds again for
  // the log line.
  const std::regex crashed(R"(Vexa's automation Chrome crashed on launch \(pid (\d+) exited after (\d+\.\d)s via (.+?)\)\. )");

  // The second script makes the shell signal itself, so the process dies of signal 11 instead of
  // returning an exit status; the message must tell the two apart.
  struct Case {
    const char* script;
    const char* cause;
    int count;
  } cases[] = {
      {kExitZero, "exit 0", 1},
      {"#!/bin/sh\nkill -SEGV $$\n", "signal 11", 2},
      {"#!/bin/sh\nexit 3\n", "exit 3", 3},
      {kExitZero, "exit 0", 4},
  };
  for (const auto& c : cases) {
    browsers.install("chromium", c.script);
    EXPECT_FALSE(launcher.launch());
    EXPECT_EQ(CDPChromeLauncher::consecutiveCrashes(), c.count);
    EXPECT_EQ(launcher.port(), 0);
    std::string message = launcher.lastLaunchError().value_or("");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(message, m, crashed)) << message;
    EXPECT_EQ(m[3], c.cause);
    std::string expected =
        m[0].str() + "The profile at " + profile +
        " is likely corrupt \u2014 common after a force-quit, Chrome auto-update, or system update. Vexa's profile is "
        "separate from your personal Chrome, so rotating it is safe.\n\nFix options:\n  \u2022 Pass `reset_profile: "
        "true` to web/session start \u2014 Vexa will rotate it automatically.\n  \u2022 Or from a terminal:  mv \"" +
        profile + "\" \"" + profile + ".bak-$(date +%s)\"  and retry.";
    if (c.count >= 3)
      expected += "\n\nThis is the " + std::to_string(c.count) +
                  "rd consecutive crash on this profile \u2014 `reset_profile: true` is strongly recommended.";
    // Comparing the whole text also proves that the first two crashes end at "and retry." without
    // the stronger recommendation.
    EXPECT_EQ(message, expected) << c.cause;
    EXPECT_TRUE(log.contains("[ERROR][cdp-launch] Chrome crashed (" + std::string(c.cause) + ") after " +
                             m[2].str() + "s on profile " + profile));
  }
}

TEST_F(LauncherTest, ResetRotatesAnExistingProfile) {
  FakeBrowsers browsers;
  browsers.install("chromium", kExitZero);
  std::string profile = chrome_profile::profileDirectory();

  // The temporary home holds no profile yet. The launch fails because the script exits, but the
  // directory must have been created before that.
  EXPECT_FALSE(launcher.launch(/*resetProfile=*/true));
  EXPECT_TRUE(fs::is_directory(profile)) << "a missing profile is created, not rotated";
  EXPECT_FALSE(log.contains("Rotated profile"));

  // Marks the old profile: the file must turn up in the backup and be gone from the new directory.
  std::ofstream(fs::path(profile) / "Local State") << "{}";
  EXPECT_FALSE(launcher.launch(/*resetProfile=*/true));
  std::vector<fs::path> backups;
  // The backup is found by its prefix, since the rest of its name is not known in advance.
  for (const auto& entry : fs::directory_iterator(chrome_profile::profilesRoot()))
    if (entry.path().filename().string().rfind("default.bak-", 0) == 0) backups.push_back(entry.path());
  // Exactly one backup also shows that the first reset, with nothing to rotate, left none behind.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(fs::exists(backups[0] / "Local State"));
  EXPECT_TRUE(fs::is_empty(profile)) << "the browser starts on a fresh profile";
  EXPECT_TRUE(log.contains("[cdp-launch] Rotated profile: default \u2192 " + backups[0].string()));
}

TEST_F(LauncherTest, ABrowserThatNeverAnswersIsStoppedAfterFifteenSeconds) {
  FakeBrowsers browsers;
  // exec replaces the shell, so the pid the launcher knows is the sleep itself and stopping it
  // leaves no child behind.
  browsers.install("chromium", "#!/bin/sh\nexec /bin/sleep 60\n");
  EXPECT_FALSE(launcher.launch());
  std::string message = launcher.lastLaunchError().value_or("");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(message, m, std::regex(R"(pid (\d+))")));
  EXPECT_EQ(message, "Chrome started (pid " + m[1].str() +
                         ") but its DevTools pipe never responded within 15s. The process is still running \u2014 try "
                         "session start again, or check if Chrome is stuck on a dialog / profile picker.");
  EXPECT_FALSE(launcher.isRunning());
  EXPECT_EQ(launcher.port(), 0);
  pid_t pid = std::stoi(m[1]);
  // terminate returns before the process is gone, with a SIGKILL after 1 s, so this allows up to
  // 100 x 50 ms = 5 s. A dead process keeps its /proc entry until its parent reaps it, so a
  // vanished entry proves both steps.
  for (int i = 0; i < 100 && fs::exists("/proc/" + std::to_string(pid)); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "stopped and reaped";
  // A browser that hangs is no crash and must not push the count towards the profile-reset advice.
  EXPECT_EQ(CDPChromeLauncher::consecutiveCrashes(), 0);
}

// Inodes of every socket the process and its descendants hold.
std::set<std::string> socketInodes(pid_t root) {
  std::set<std::string> inodes;
  for (const auto& process : process_table::allProcesses()) {
    if (!process_table::isSelfOrDescendant(process.pid, root)) continue;
    // With an error code, a directory that cannot be opened, such as that of a process that has
    // just exited, yields an empty range instead of an exception.
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(process.pid) + "/fd", ec)) {
      // A descriptor may be closed between the listing and this read; it is then skipped.
      std::error_code linkError;
      std::string target = fs::read_symlink(fd.path(), linkError).string();
      // The link reads like "socket:[12345]": 8 characters of prefix, and 14 - 9 = 5 characters of
      // number before the closing bracket, giving "12345".
      if (!linkError && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// Inodes of the TCP sockets in the listening state. The inode is the key shared with the /proc fd
// links, so the two sets can be compared directly.
std::set<std::string> listeningInodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Drops the column headings.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // The paired columns, such as the two queue sizes, are joined by a colon and read as one
      // word each, which makes the inode the tenth word.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // 0A is the kernel's code for a listening TCP socket.
      if (state == "0A") inodes.insert(inode);
    }
  }
  return inodes;
}

TEST_F(LauncherTest, ItsBrowserSpeaksOverThePipeAndListensOnNoPort) {
  ASSERT_TRUE(launcher.launch()) << launcher.lastLaunchError().value_or("");
  EXPECT_TRUE(launcher.isRunning());
  EXPECT_EQ(launcher.port(), 0);
  auto pid = launcher.pid();
  ASSERT_TRUE(pid);
  auto args = process_table::arguments(*pid).value_or(std::vector<std::string>{});
  EXPECT_NE(std::find(args.begin(), args.end(), "--user-data-dir=" + chrome_profile::profileDirectory()), args.end());
  EXPECT_TRUE(log.contains("[cdp-launch] Chrome launched with a DevTools pipe, profile: default"));
  EXPECT_EQ(launcher.userDataDir(), chrome_profile::profileDirectory());

  // Pages, navigation and evaluation through the pipe.
  std::string pageId;
  for (const auto& target : launcher.targets())
    if (target.value("type", "") == "page") pageId = target.value("id", "");
  ASSERT_FALSE(pageId.empty());
  auto page = launcher.connectToTarget(pageId);
  ASSERT_TRUE(page) << page.error();
  // The start page may still be committing its first navigation.
  json sum;
  // An evaluation may fail while the page's context is being replaced. Protocol errors and
  // time-outs both come back under "error", so this retries up to 50 times, 100 ms apart, until a
  // reply has none.
  for (int i = 0; i < 50; ++i) {
    sum = (*page)->send("Runtime.evaluate", json{{"expression", "6*7"}, {"returnByValue", true}});
    if (!sum.contains("error")) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(sum["result"]["value"], 42) << sum;
  // Atomic because the handler runs on the connection's thread while this one polls. The handler
  // is registered before Page.enable, so the load event cannot arrive unheard.
  std::atomic<int> loads{0};
  (*page)->on("Page.loadEventFired", [&](const json&) { ++loads; });
  EXPECT_EQ((*page)->send("Page.enable"), json::object());
  testing::FixtureHttpServer pages(vexa::testing::testDataDir());
  json navigated = (*page)->send("Page.navigate", json{{"url", pages.url("/fixture.html")}});
  EXPECT_FALSE(navigated.contains("error")) << navigated;
  // The reply to Page.navigate does not wait for the load, so the title is read after the event,
  // or after 10 s without it.
  for (int i = 0; i < 200 && loads == 0; ++i) std::this_thread::sleep_for(50ms);
  json title = (*page)->send("Runtime.evaluate", json{{"expression", "document.title"}, {"returnByValue", true}});
  EXPECT_EQ(title["result"]["value"], "Fixture page");

  // Nothing of the browser listens on TCP, IPv4 or IPv6, and it wrote no port file.
  auto listening = listeningInodes();
  for (const auto& inode : socketInodes(*pid)) EXPECT_FALSE(listening.count(inode)) << "socket " << inode;
  // Chromium writes this file into its profile when it opens a DevTools port.
  EXPECT_FALSE(fs::exists(fs::path(chrome_profile::profileDirectory()) / "DevToolsActivePort"));

  // A tab that closes ends its client; the browser connection goes on.
  json created = launcher.browser()->send("Target.createTarget", json{{"url", "about:blank"}});
  std::string tabId = created.value("targetId", "");
  auto tab = launcher.connectToTarget(tabId);
  ASSERT_TRUE(tab) << tab.error();
  launcher.browser()->send("Target.closeTarget", json{{"targetId", tabId}});
  // The tab's client ends when Target.detachedFromTarget reaches the browser connection, which may
  // be after the reply to closeTarget; hence the poll, up to 10 s.
  for (int i = 0; i < 500 && (*tab)->isConnected(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE((*tab)->isConnected());
  EXPECT_TRUE((*page)->isConnected());

  launcher.terminate();
  EXPECT_FALSE(launcher.isRunning());
  // Checked without a poll: the sessions must have ended by the time terminate returns, although
  // the process itself may take longer to exit.
  EXPECT_FALSE((*page)->isConnected()) << "the pipe's end ends its sessions";
  EXPECT_EQ((*page)->send("Runtime.evaluate"), json({{"error", "CDP not connected"}}));
  for (int i = 0; i < 200 && fs::exists("/proc/" + std::to_string(*pid)); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*pid)));
}

TEST_F(LauncherTest, AdoptsOnlyABrowserRunningFromVexasProfile) {
  auto owned = testing::HeadlessChromium::start({chrome_profile::profileDirectory(), 0});
  ASSERT_TRUE(owned) << owned.error();
  auto foreign = testing::HeadlessChromium::start();
  ASSERT_TRUE(foreign) << foreign.error();
  testing::FakeDevToolsServer otherProgram;

  // A count of 1 confines the search to this port, so another browser on a neighbouring port
  // cannot change the result.
  auto found = launcher.findReattachablePort(owned->port(), 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, owned->port());
  EXPECT_EQ(found->second, owned->pid());
  // One is a real Chromium without Vexa's profile, the other a DevTools server that is no such
  // browser. Answering the protocol is not enough for either.
  for (uint16_t port : {foreign->port(), otherProgram.port()}) {
    EXPECT_FALSE(launcher.findReattachablePort(port, 1));
    EXPECT_TRUE(log.contains("[cdp-launch] Skipping CDP port " + std::to_string(port) + " \u2014 not owned by Vexa profile"));
  }

  launcher.adoptReattached(0, 0);
  EXPECT_FALSE(launcher.isRunning()) << "an adopted id of 0 is no process";
  launcher.adoptReattached(found->first, found->second);
  EXPECT_TRUE(launcher.isRunning());
  EXPECT_EQ(launcher.pid(), owned->pid());
  EXPECT_EQ(launcher.port(), owned->port());
  EXPECT_EQ(launcher.userDataDir(), "");
  EXPECT_TRUE(log.contains("[cdp-launch] Reattached to existing CDP Chrome on port " + std::to_string(owned->port()) +
                           " (pid " + std::to_string(owned->pid()) + ")"));
  launcher.terminate();
  EXPECT_TRUE(owned->waitExit(5s)) << "the adopted browser was stopped";
  // Here the wait is meant to run out: the process must still be alive after 200 ms.
  EXPECT_FALSE(foreign->waitExit(200ms)) << "the foreign one was left alone";
}

// A loopback listener of this process, IPv4 or IPv6 only.
class Listener {
 public:
  // Binds and listens but never accepts, so it owns the port without answering anything on it.
  Listener(int family, uint16_t port) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = in6addr_loopback;
      bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // True only when both bind and listen succeeded; a socket that could not be created fails at
    // bind and ends up false as well.
    bound_ = bound_ && ::listen(fd_, 4) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// A DevTools endpoint of another user (uid 65534) on one loopback address.
std::optional<base::Subprocess> startImpostor(const std::string& host, uint16_t port) {
  // Answers a GET on whatever path with a version record whose WebSocket URL has exactly the form
  // CDPClient::isLoopbackURL accepts. A refusal must therefore come from who owns the listener,
  // not from a malformed reply.
  const char* server = R"(
import http.server, json, socket, socketserver, sys
host, port = sys.argv[1], int(sys.argv[2])
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps({"Browser": "Impostor", "webSocketDebuggerUrl": "ws://127.0.0.1:%d/devtools/browser/x" % port}).encode()
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *args): pass
class S(socketserver.TCPServer):
    address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
S((host, port), H).serve_forever()
)";
  base::Subprocess::Options quiet;
  quiet.pipeStdin = quiet.pipeStdout = false;
  auto started = base::Subprocess::start(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", server, host, std::to_string(port)},
      quiet);
  if (!started) return std::nullopt;
  // Waits up to 600 x 50 ms = 30 s for the interpreter to start, reading the kernel's table
  // instead of connecting, so the server sees no extra request.
  for (int i = 0; i < 600; ++i) {
    std::ifstream tcp(host == "::1" ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::stringstream all;
    all << tcp.rdbuf();
    char listening[64];
    // Builds the end of the local address, the empty remote address and the listening state as the
    // table prints them: port 9222 on IPv4 gives ":2406 00000000:0000 0A ".
    std::snprintf(listening, sizeof listening, ":%04X %s:0000 0A ", port,
                  host == "::1" ? "00000000000000000000000000000000" : "00000000");
    if (all.str().find(listening) != std::string::npos) return std::move(*started);
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TEST(LauncherAdoption, AListenerOfAnotherUserOnThePortIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user (uid 65534)";
  testing::LogCapture log;
  struct Case {
    const char* name;
    int ours;                  // AF_INET, AF_INET6 or 0
    const char* impostorHost;  // nullptr: none
    bool found;
  } cases[] = {
      {"ours on 127.0.0.1", AF_INET, nullptr, true},
      {"ours on [::1] only: nothing takes 127.0.0.1", AF_INET6, nullptr, false},
      {"ours on [::1], another user's on 127.0.0.1", AF_INET6, "127.0.0.1", false},
      {"ours on 127.0.0.1, another user's on [::1]", AF_INET, "::1", false},
  };
  for (const auto& c : cases) {
    // Each case takes a fresh port, and its listener closes at the end of the iteration.
    uint16_t port = testing::freePortRange(1);
    Listener ours(c.ours, port);
    ASSERT_TRUE(ours.bound()) << c.name;
    std::optional<base::Subprocess> impostor;
    if (c.impostorHost) {
      impostor = startImpostor(c.impostorHost, port);
      ASSERT_TRUE(impostor) << c.name << ": the impostor did not come up";
    }
    auto listener = process_table::listenerPid(port);
    EXPECT_EQ(listener.has_value(), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(*listener, ::getpid()) << c.name;
    }
    // False even in the first case, where the listener is this very process: nothing there speaks
    // DevTools.
    EXPECT_FALSE(CDPChromeLauncher::debugPortAnswersFrom(port, ::getpid())) << c.name << ": no endpoint of ours";
    if (c.impostorHost && std::string(c.impostorHost) == "127.0.0.1") {
      // Establishes that the endpoint does answer; otherwise the refusal below could simply mean
      // that nothing was found.
      ASSERT_TRUE(CDPClient::fetchVersion(port)) << "the impostor answers on 127.0.0.1";
      CDPChromeLauncher launcher;
      EXPECT_FALSE(launcher.findReattachablePort(port, 1));
      EXPECT_TRUE(log.contains("Skipping CDP port " + std::to_string(port) + " \u2014 not owned by Vexa profile"));
    }
  }
}

TEST(LauncherAdoption, ADebugPortIsReadyOnlyFromTheProcessStarted) {
  auto browser = testing::HeadlessChromium::start();
  ASSERT_TRUE(browser) << browser.error();
  EXPECT_TRUE(CDPChromeLauncher::debugPortAnswersFrom(browser->port(), browser->pid()));
  // A live process with no tie to the port: its sibling, the browser, is the one listening, so the
  // same answering endpoint must now be rejected.
  auto other = base::Subprocess::start({"sleep", "30"});
  ASSERT_TRUE(other);
  EXPECT_FALSE(CDPChromeLauncher::debugPortAnswersFrom(browser->port(), other->pid()))
      << "a listener that is not the started process or one of its children";
}

}  // namespace
}  // namespace vexa
