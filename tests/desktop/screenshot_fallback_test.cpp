// The screenshot capture's last resort on a private desktop: a real Chromium
// with two windows of different sizes, whose window capture is made to fail;
// the window list gives the larger window, captured by id in memory.
#include <gtest/gtest.h>

// Before Xlib, whose Status macro breaks Qt's headers.
#include <QImage>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "ax/session_manager.h"
#include "base/crypto.h"
#include "base/file_util.h"
#include "base/process.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/xcb_screen_capture.h"
#include "platform/platform.h"
#include "recording/window_recorder_test_support.h"
#include "tests/desktop/ax_probe.h"
#include "tests/desktop/desktop_session.h"
#include "web/screenshot_capture.h"

namespace vexa {
namespace {

// The client windows whose owner names itself Chromium.
std::vector<platform::ShareableWindow> chromiumWindows(platform::ScreenCapture& capture) {
  // A failed query gives an empty list, just like a desktop without such windows, so a polling
  // caller simply asks again.
  std::vector<platform::ShareableWindow> found;
  auto content = capture.shareableContent();
  if (!content) return found;
  // Windows without an owner are passed over. The search leaves out the first letter, so both
  // Chromium and chromium match.
  for (const auto& window : content->windows)
    if (window.owningApplication && window.owningApplication->bundleIdentifier.find("hromium") != std::string::npos)
      found.push_back(window);
  return found;
}

TEST(ScreenshotFallback, TheLargestWindowOfARealChromiumIsCapturedById) {
  auto desktop = testing::DesktopSession::start();
  ASSERT_TRUE(desktop) << desktop.error();
  auto xcb = std::make_shared<platform::XcbScreenCapture>();
  platform::ScopedBackend<platform::ScreenCapture> installed(xcb);

  // The page opens a smaller second window of the same browser process.
  auto profile = base::makeTempDir("vexa-fallback-chromium-");
  ASSERT_TRUE(profile);
  std::vector<std::string> argv = {"chromium", "--user-data-dir=" + profile->string(), "--no-first-run",
                                   "--test-type", "--no-default-browser-check", "--disable-gpu",
                                   "--disable-extensions", "--disable-sync", "--password-store=basic",
                                   "--ozone-platform=x11", "--window-size=1200,900", "--disable-popup-blocking"};
  // Chromium refuses to start as root while its sandbox is on.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  // The script runs on load with no click behind it, so the popup depends on the blocking being
  // switched off above.
  argv.push_back(
      "data:text/html,<title>First</title><script>window.open('about:blank', 'second', "
      "'popup,width=500,height=400')</script>");
  auto chromium = (*desktop)->launch(argv);
  ASSERT_TRUE(chromium) << chromium.error();
  std::vector<platform::ShareableWindow> windows;
  // The assignment inside the probe leaves the newest list in windows, for the message here and
  // the owner read below.
  ASSERT_TRUE(testing::eventually([&] { return (windows = chromiumWindows(*xcb)).size() >= 2; },
                                  std::chrono::seconds(60)))
      << windows.size() << " windows";
  ASSERT_TRUE(windows.front().owningApplication);
  pid_t pid = windows.front().owningApplication->processID;
  std::uint32_t largest = 0;
  // Two listed windows may not have their final sizes yet, so this waits until the areas differ.
  // At the sizes asked for, 1200 by 900 gives 1080000 and 500 by 400 gives 200000. Equal areas, or
  // a single window, leave smallest equal to best, and the list is read again.
  ASSERT_TRUE(testing::eventually([&] {
    windows = chromiumWindows(*xcb);
    double best = 0, smallest = 1e9;
    for (const auto& w : windows) {
      double area = w.frame.width * w.frame.height;
      if (area > best) {
        best = area;
        largest = w.windowID;
      }
      smallest = std::min(smallest, area);
    }
    return windows.size() >= 2 && smallest < best;
  }));

  testing::RecorderServices own;
  WindowRecorder recorder(WindowRecorder::liveEnvironment(), own.services());
  // Three answers of the live environment are replaced: no running browser is reported, the target
  // is fixed to the launched process, and its window capture fails. The window list and the
  // capture by id stay real.
  auto environment = ScreenshotCapture::liveEnvironment(recorder, SessionManager::shared());
  environment.chromeIsRunning = [] { return false; };
  environment.targetApp = [pid] { return ScreenshotCapture::TargetApp{pid, "chromium", "Chromium"}; };
  environment.captureScreenshot = [](pid_t, bool) -> Result<AppScreenshot> { return Error{"window capture failed"}; };
  ScreenshotCapture capture(environment);
  json shot = capture.capture();
  ASSERT_TRUE(shot.contains("__image__")) << shot.dump();

  // The frame is looked up again by id, so the sizes below are compared with the window as it is
  // now, not as the wait saw it.
  platform::ShareableWindow chosen;
  for (const auto& w : chromiumWindows(*xcb))
    if (w.windowID == largest) chosen = w;
  EXPECT_EQ(shot["window_width"], static_cast<int64_t>(chosen.frame.width));
  EXPECT_EQ(shot["window_height"], static_cast<int64_t>(chosen.frame.height));
  // At scale 1.0 one image pixel stands for one window unit, so both pairs must agree.
  EXPECT_EQ(shot["image_width"], shot["window_width"]);
  EXPECT_EQ(shot["image_height"], shot["window_height"]);
  EXPECT_EQ(shot["scale"], 1.0);
  EXPECT_NE(shot["coordinate_info"].get<std::string>().find("To click: use input { action: 'click'"),
            std::string::npos);
  auto png = base::base64Decode(shot["__image__"].get<std::string>());
  QImage image = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), shot["image_width"].get<int>());

  // The browser goes first, since a running one still writes to its profile. The error code keeps
  // a failed removal from throwing.
  testing::DesktopSession::stop(*chromium);
  std::error_code ignored;
  std::filesystem::remove_all(*profile, ignored);
}

}  // namespace
}  // namespace vexa
