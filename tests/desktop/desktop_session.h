#pragma once
// A private desktop for tests and benchmarks: an X server (Xvfb) on a
// display derived from the process id, a session D-Bus, the accessibility
// bus with its registry, and a window manager. Starting one points this
// process's DISPLAY and DBUS_SESSION_BUS_ADDRESS at it, so the AT-SPI
// backend (started on first use) talks to it and to nothing else.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/result.h"

namespace vexa::testing {

class DesktopSession {
 public:
  // Without the window manager when `windowManager` is false.
  static Result<std::unique_ptr<DesktopSession>> start(bool windowManager = true);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  int display() const { return display_; }

  // Starts an application on this desktop with accessibility on; when
  // readyLine is given, waits until the application prints it.
  Result<base::Subprocess> launch(const std::vector<std::string>& argv,
                                        const std::string& readyLine = {},
                                        std::chrono::milliseconds limit = std::chrono::seconds(20));

  // The Qt form of the desktop tests, started and ready.
  Result<base::Subprocess> launchFormFixture();

  // Chromium showing the page, with its renderer's accessibility tree on
  // and a profile in a private folder removed with the session.
  Result<base::Subprocess> launchChromium(const std::string& url);

  // Ends an application started by launch(), with the processes it started.
  static void stop(base::Subprocess& application);

 private:
  DesktopSession() = default;
  Result<void> startAll(bool windowManager);

  int display_ = 0;
  std::string busAddress_;
  std::string tempDir_;
  // Stopped in reverse order of starting.
  std::vector<base::Subprocess> services_;
  std::map<std::string, std::string> savedEnv_;
};

}  // namespace vexa::testing
