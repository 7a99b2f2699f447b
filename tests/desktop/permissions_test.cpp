// The permission checks on a private desktop (Xvfb, openbox, the
// accessibility bus): accessibility follows the bus's switch and the granter
// turns it on; synthetic input is there; other applications' windows are
// seen only once another process shows one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "platform/linux/linux_permissions.h"
#include "tests/desktop/desktop_session.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vexa {
namespace {

using namespace std::chrono_literals;

template <class Probe>
bool eventually(Probe probe) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (probe()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return probe();
}

void setAccessibility(bool on) {
  auto set = base::runProcess({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                               "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                               "string:IsEnabled", std::string("variant:boolean:") + (on ? "true" : "false")});
  ASSERT_TRUE(set && set->exitCode == 0) << (set ? set->err : set.error());
}

TEST(LinuxPermissionsTest, ChecksReadTheDesktopAfresh) {
  auto desktop = testing::DesktopSession::start();
  ASSERT_TRUE(desktop) << desktop.error();
  platform::LinuxPermissions permissions;

  setAccessibility(true);
  EXPECT_TRUE(permissions.accessibilityGranted());
  EXPECT_TRUE(permissions.systemEventsGranted());
  setAccessibility(false);
  EXPECT_FALSE(permissions.accessibilityGranted());
  EXPECT_TRUE(permissions.systemEventsGranted()) << "the bus still answers";
  permissions.requestAccessibility();
  EXPECT_TRUE(permissions.accessibilityGranted());

  EXPECT_TRUE(permissions.automationGranted());

  // Our own window alone shows nothing of anyone else.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window own = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, 0x336699);
  long pid = ::getpid();
  XChangeProperty(display, own, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(display, own);
  XSync(display, False);
  std::this_thread::sleep_for(500ms);  // no other window can appear meanwhile: nothing else is started
  EXPECT_FALSE(permissions.screenRecordingGranted());

  auto other = (*desktop)->launch(
      {vexa::testing::binDir() + "/colour_window", "Other", "cc3366", "200", "150", "40", "40"}, "ready");
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(eventually([&] { return permissions.screenRecordingGranted(); }));
  testing::DesktopSession::stop(*other);
  XCloseDisplay(display);
}

TEST(LinuxPermissionsTest, WithoutADisplayTheDisplayChecksFail) {
  auto saved = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
  ::setenv("DISPLAY", ":999", 1);
  platform::LinuxPermissions permissions;
  EXPECT_FALSE(permissions.automationGranted());
  EXPECT_FALSE(permissions.screenRecordingGranted());
  if (saved)
    ::setenv("DISPLAY", saved->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

// GNOME's settings are the one program here with an accessibility panel:
// where they are installed the setting opens there, elsewhere nothing starts.
TEST(LinuxPermissionsTest, TheAccessibilitySettingIsGnomesPanelWhereItIsInstalled) {
  testing::ScopedTempHome home;
  const std::filesystem::path bin = home.path() / "bin";
  std::filesystem::create_directories(bin);
  testing::ScopedEnvironmentVariable path("PATH", bin.string());
  platform::LinuxPermissions permissions;
  testing::LogCapture log;
  permissions.openSettings(platform::kAccessibilitySettings);
  EXPECT_TRUE(log.contains("no settings on this desktop for settings:accessibility"));

  const std::filesystem::path arguments = home.path() / "arguments";
  const std::filesystem::path program = bin / "gnome-control-center";
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments.string() + "'\n";
  ASSERT_TRUE(base::writeFileAtomically(program, script, 0700));
  permissions.openSettings(platform::kAccessibilitySettings);
  EXPECT_TRUE(eventually([&] { return base::readFile(arguments) == "universal-access\n"; }))
      << base::readFile(arguments).value_or("(nothing)");
}

}  // namespace
}  // namespace vexa
