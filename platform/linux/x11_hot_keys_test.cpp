#include "platform/linux/x11_hot_keys.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/test_support.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/xcb_screen_capture.h"

// Last: Xlib's macros (None, Bool, Status) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vexa::platform {
namespace {

using Clock = std::chrono::steady_clock;
const HotKeyCombo kCtrlAltR{XK_r, HotKeyCombo::control | HotKeyCombo::alt};

// A private X server for the life of the test, on the first free display
// from one derived from the process id; DISPLAY points at it. It does not
// reset when its last client leaves, which would drop a client connecting
// at that moment.
class PrivateXServer {
 public:
  PrivateXServer() {
    base::Subprocess::Options options;
    options.pipeStdin = false;
    int first = 400 + ::getpid() % 400;
    for (int display = first; display < first + 20; ++display) {
      auto x = base::Subprocess::start({"Xvfb", ":" + std::to_string(display), "-displayfd", "1", "-nolisten", "tcp", "-noreset"},
                                       options);
      if (!x) return;
      // Xvfb writes the number once it listens, or exits when the display is taken.
      std::string out;
      auto deadline = Clock::now() + std::chrono::seconds(30);
      while (out.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{x->stdoutFd(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[64];
        ssize_t n = ::read(x->stdoutFd(), buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
      }
      if (out == std::to_string(display) + "\n") {
        server_.emplace(std::move(*x));
        name_ = ":" + std::to_string(display);
        variable_.emplace("DISPLAY", name_);
        return;
      }
      x->terminate();
    }
  }
  ~PrivateXServer() {
    variable_.reset();
    if (server_) server_->terminate();
  }
  bool up() const { return server_.has_value(); }

 private:
  std::optional<base::Subprocess> server_;
  std::string name_;
  std::optional<testing::ScopedEnvironmentVariable> variable_;
};

class X11HotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.up()) GTEST_SKIP() << "Xvfb did not start";
    typist = x11::openDisplay();
    ASSERT_NE(typist, nullptr);
  }
  void TearDown() override {
    if (typist) XCloseDisplay(typist);
  }

  // Presses and releases the keys in order through XTest, as a keyboard would.
  void type(std::initializer_list<KeySym> keys) {
    for (KeySym key : keys) XTestFakeKeyEvent(typist, XKeysymToKeycode(typist, key), True, 0);
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
      XTestFakeKeyEvent(typist, XKeysymToKeycode(typist, *key), False, 0);
    XSync(typist, False);
  }

  // Reads presses until `count` arrived or a generous limit passed.
  int readPresses(X11HotKeys& keys, int& presses, int count) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (presses < count && Clock::now() < deadline) {
      pollfd p{keys.eventDescriptor(), POLLIN, 0};
      ::poll(&p, 1, 100);
      keys.readPending();
    }
    return presses;
  }

  PrivateXServer server;
  Display* typist = nullptr;
};

TEST_F(X11HotKeysTest, CtrlAltRArrivesOnceWhateverTheLocks) {
  X11HotKeys keys;
  int presses = 0;
  HotKeyId seen;
  ASSERT_TRUE(keys.installHandler([&](HotKeyId id) {
    ++presses;
    seen = id;
  }));
  ASSERT_TRUE(keys.registerHotKey({0x56455841, 1}, kCtrlAltR));

  type({XK_Control_L, XK_Alt_L, XK_r});
  EXPECT_EQ(readPresses(keys, presses, 1), 1);
  EXPECT_EQ(seen.signature, 0x56455841u);
  EXPECT_EQ(seen.id, 1u);

  type({XK_Num_Lock});
  type({XK_Caps_Lock});
  type({XK_Control_L, XK_Alt_L, XK_r});
  // Events arrive in order: had the first press come twice, this count
  // would be past 2 by now.
  EXPECT_EQ(readPresses(keys, presses, 2), 2) << "with Num Lock and Caps Lock on";
}

TEST_F(X11HotKeysTest, AGrabHeldByAnotherClientIsRefusedWithItsErrorCode) {
  Window root = DefaultRootWindow(typist);
  XGrabKey(typist, XKeysymToKeycode(typist, XK_r), ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
  XSync(typist, False);

  X11HotKeys keys;
  ASSERT_TRUE(keys.installHandler([](HotKeyId) {}));
  auto registered = keys.registerHotKey({0x56455841, 1}, kCtrlAltR);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), std::to_string(BadAccess));

  // Once the other client lets go, the key can be taken.
  XUngrabKey(typist, XKeysymToKeycode(typist, XK_r), ControlMask | Mod1Mask, root);
  XSync(typist, False);
  EXPECT_TRUE(keys.registerHotKey({0x56455841, 1}, kCtrlAltR));
}

// Another client destroys windows while they are listed, so the listing
// meets BadWindow errors on one thread while the hot key's grab is checked
// on another: each sees only its own errors, and none ends the process.
TEST_F(X11HotKeysTest, WindowsDestroyedDuringListingLeaveTheGrabCheckItsOwnErrors) {
  std::jthread churn([](std::stop_token stop) {
    Display* display = x11::openDisplay();
    Atom pid = XInternAtom(display, "_NET_WM_PID", False);
    unsigned long self = static_cast<unsigned long>(::getpid());
    while (!stop.stop_requested()) {
      Window windows[16];
      for (Window& window : windows) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 40, 0, 0, 0);
        XChangeProperty(display, window, pid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&self), 1);
        XMapWindow(display, window);
      }
      XSync(display, False);
      for (Window window : windows) XDestroyWindow(display, window);
      XSync(display, False);
    }
    XCloseDisplay(display);
  });
  std::atomic<int> listingErrors{0};
  std::jthread lister([&listingErrors](std::stop_token stop) {
    Display* display = x11::openDisplay();
    while (!stop.stop_requested()) {
      x11::ErrorTrap trap(display);
      for (const auto& client : x11::describeClients(display)) (void)x11::frameOf(display, client.window);
      if (trap.sync() != 0) ++listingErrors;
    }
    XCloseDisplay(display);
  });

  X11HotKeys keys;
  ASSERT_TRUE(keys.installHandler([](HotKeyId) {}));
  Window root = DefaultRootWindow(typist);
  KeyCode r = XKeysymToKeycode(typist, XK_r);
  auto deadline = Clock::now() + std::chrono::seconds(60);
  int rounds = 0;
  for (; (rounds < 100 || listingErrors < 20) && Clock::now() < deadline; ++rounds) {
    bool held = rounds % 4 == 3;
    if (held) {
      XGrabKey(typist, r, ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
      XSync(typist, False);
    }
    auto registered = keys.registerHotKey({0x56455841, 1}, kCtrlAltR);
    if (held) {
      ASSERT_FALSE(registered) << "round " << rounds;
      EXPECT_EQ(registered.error(), std::to_string(BadAccess));
      XUngrabKey(typist, r, ControlMask | Mod1Mask, root);
      XSync(typist, False);
    } else {
      ASSERT_TRUE(registered) << "round " << rounds << ": " << registered.error();
    }
    keys.unregisterHotKey();
  }
  lister.request_stop();
  churn.request_stop();
  EXPECT_GE(rounds, 100);
  EXPECT_GT(listingErrors, 0) << "no listing met a destroyed window";
}

TEST(X11HotKeysWithoutDisplayTest, InstallingFailsWithTheReason) {
  testing::ScopedEnvironmentVariable noDisplay("DISPLAY", std::nullopt);
  X11HotKeys keys;
  auto installed = keys.installHandler([](HotKeyId) {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "cannot open the X display (DISPLAY is not set)");
  EXPECT_EQ(keys.eventDescriptor(), -1);
}

// The first connections of a process race on libXau's one buffer for the
// authority file's name; the address sanitizer sees the heap use after free
// unless every connection opens under the one lock.
TEST(X11Connections, ThreadsOpeningTheirFirstConnectionsAtOnceShareNothing) {
  PrivateXServer server;
  if (!server.up()) GTEST_SKIP() << "Xvfb did not start";
  std::atomic<bool> go{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      if (i % 2) {
        if (Display* display = x11::openDisplay()) {
          ++opened;
          XCloseDisplay(display);
        }
      } else if (XcbScreenCapture().captureAllowed()) {
        ++opened;
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(opened, 8);
}

}  // namespace
}  // namespace vexa::platform
