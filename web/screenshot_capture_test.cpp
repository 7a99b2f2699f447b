/*
 * Checks the order in which screenshot sources are tried, the JSON they produce and the log lines
 * left behind. World supplies fake services whose answers a test sets beforehand, and records
 * three kinds of request in calls, so a test can prove that a source was or was not asked. The
 * cases go from the automation page, through the direct window capture and the rule for falling
 * back, to the choice of a window from the list.
 */
#include "web/screenshot_capture.h"

#include <gtest/gtest.h>

#include <QImage>

#include "base/crypto.h"
#include "base/log_capture.h"

namespace vexa {
namespace {

using Window = platform::ShareableWindow;

// The owner's names and the 10,20 position are the same for every window, so tests tell windows
// apart by id, process and size.
Window window(std::uint32_t id, pid_t pid, double width, double height, bool onScreen = true) {
  Window w;
  w.windowID = id;
  w.frame = {10, 20, width, height};
  w.isOnScreen = onScreen;
  w.owningApplication = platform::ShareableApplication{pid, "chromium", "Chromium"};
  return w;
}

// A capture world of fakes: what each service answers and what was asked.
struct World {
  // Off by default, so a test has to opt in before the page is considered.
  bool chromeRunning = false;
  json chromePage = {{"__image__", "UEFHRQ=="}};
  std::optional<ScreenshotCapture::TargetApp> app;
  // Fails unless a test sets a shot, which sends a browser on to the window list.
  Result<AppScreenshot> windowShot = Error{"no window"};
  Result<platform::ShareableContent> list = platform::ShareableContent{};
  // Filled in order by chromeScreenshot, captureScreenshot and captureWindow. The running check,
  // the target lookup and the window list leave no entry.
  std::vector<std::string> calls;

  // The lambdas hold this World's address, so it must outlive the returned object and stay where
  // it is. They read the fields when called, so changes made after capture() are still seen.
  ScreenshotCapture capture() {
    ScreenshotCapture::Environment e;
    e.chromeIsRunning = [this] { return chromeRunning; };
    e.chromeScreenshot = [this] {
      calls.push_back("chromeScreenshot");
      return chromePage;
    };
    e.targetApp = [this] { return app; };
    e.captureScreenshot = [this](pid_t pid, bool fallback) {
      calls.push_back("captureScreenshot " + std::to_string(pid) + (fallback ? " fallback" : ""));
      return windowShot;
    };
    e.windowList = [this] { return list; };
    e.captureWindow = [this](std::uint32_t id) -> Result<platform::CapturedImage> {
      calls.push_back("captureWindow " + std::to_string(id));
      // Each window's image is as large as its frame, in a colour of its own.
      for (const auto& w : list->windows)
        if (w.windowID == id) {
          platform::CapturedImage image{static_cast<int>(w.frame.width), static_cast<int>(w.frame.height), {}};
          // Four bytes per pixel, so a 400x300 window gets 480000 bytes, each holding the low byte
          // of the id.
          image.bgra.assign(static_cast<size_t>(image.width) * image.height * 4, static_cast<uint8_t>(id));
          return image;
        }
      // An id missing from the list acts like a window that closed between listing and capture.
      return Error{"window closed"};
    };
    return ScreenshotCapture(e);
  }
};

const std::string kTail =
    " }. Pass button: 'right' for context menus, modifiers: ['cmd'|'shift'|'alt'|'ctrl'] for held keys, or use "
    "system { action: 'drag', from_x, from_y, to_x, to_y } for canvas/slider drags.";

TEST(ScreenshotCapture, TheAutomationChromiumsPageComesFirstWhenItAnswers) {
  World w;
  w.chromeRunning = true;
  EXPECT_EQ(w.capture().capture(), json({{"__image__", "UEFHRQ=="}}));
  w.app = ScreenshotCapture::TargetApp{42, "org.gnome.Calculator", "Calculator"};
  EXPECT_EQ(w.capture().capture(), json({{"__image__", "UEFHRQ=="}}));
  // Two page requests and no window capture: having a target application in the second run changed
  // nothing.
  EXPECT_EQ(w.calls, std::vector<std::string>({"chromeScreenshot", "chromeScreenshot"}));

  World failed;
  failed.chromeRunning = true;
  failed.chromePage = {{"error", "Screenshot failed: Target closed"}};
  // The page's own error text does not reach the caller. The search moves on and ends at the
  // missing application.
  EXPECT_EQ(failed.capture().capture(), json({{"error", "no active session"}}));

  // A caller whose own page failed wants its application's window.
  World electron;
  electron.chromeRunning = true;
  EXPECT_EQ(electron.capture().capture(false), json({{"error", "no active session"}}));
  // The page was not requested although the browser was running, because the argument false shuts
  // that source out.
  EXPECT_TRUE(electron.calls.empty());
}

TEST(ScreenshotCapture, TheWindowCaptureAnswersItsSixKeys) {
  World w;
  w.app = ScreenshotCapture::TargetApp{42, std::nullopt, std::nullopt};
  // The window size comes first and the image size second. The fractions are there to show
  // truncation in the reported sizes.
  w.windowShot = AppScreenshot{"PNGDATA", {1280.6, 800.4}, {2561.2, 1600.8}};
  testing::LogCapture log;
  json shot = w.capture().capture();
  EXPECT_EQ(shot["__image__"], base::base64Encode("PNGDATA"));
  EXPECT_EQ(shot["window_width"], 1280);
  EXPECT_EQ(shot["window_height"], 800);
  EXPECT_EQ(shot["image_width"], 2561);
  EXPECT_EQ(shot["image_height"], 1600);
  // Compares with the ratio of the fractional sizes, so computing the scale from truncated ones
  // would fail here.
  EXPECT_DOUBLE_EQ(shot["scale"].get<double>(), 2561.2 / 1280.6);
  EXPECT_EQ(shot["coordinate_info"],
            "Image is 2561x1600 pixels, window is 1280x800 points (scale 2.0x). To click: use system { action: "
            "'click', x: pixel_x / 2.0, y: pixel_y / 2.0" +
                kTail);
  // The image, four sizes, the scale and the coordinate text make seven keys.
  EXPECT_EQ(shot.size(), 7u);
  EXPECT_EQ(w.calls, std::vector<std::string>{"captureScreenshot 42 fallback"});
  // With neither a name nor a bundle id, both logged fields are empty and the capture still goes
  // ahead.
  EXPECT_TRUE(log.contains("[screenshot] start app='' pid=42 bundle=''"));
  EXPECT_TRUE(log.contains("[screenshot] SCK success image=2561x1600 window=1280x800"));

  // A scale with no exact decimal form shows the rounding: 4/3 appears as 1.3 in all three places.
  EXPECT_EQ(ScreenshotCapture::coordinateInfo(4, 3, 3, 2, 4.0 / 3.0, "input"),
            "Image is 4x3 pixels, window is 3x2 points (scale 1.3x). To click: use input { action: 'click', x: "
            "pixel_x / 1.3, y: pixel_y / 1.3" +
                kTail);

  // A window of zero width must not cause a division; its size keys remain, but the two keys
  // derived from the scale are left out.
  World flat;
  flat.app = ScreenshotCapture::TargetApp{42, "chromium", "Chromium"};
  flat.windowShot = AppScreenshot{"PNGDATA", {0, 0}, {0, 0}};
  json zero = flat.capture().capture();
  EXPECT_FALSE(zero.contains("scale"));
  EXPECT_FALSE(zero.contains("coordinate_info"));
  EXPECT_EQ(zero["window_width"], 0);
}

TEST(ScreenshotCapture, OnlyABrowserWhoseCaptureFailedForAnotherReasonTriesTheWindowList) {
  struct Case {
    const char* name;
    std::optional<std::string> bundle;
    std::string failure;
    bool fallback;
  };
  // Each row pairs a bundle id and a failure text with whether the window list should be tried.
  // The two permission rows use browser ids, so it is the message alone that stops them.
  const Case cases[] = {
      {"chromium", "chromium", "window capture failed: BadMatch", true},
      {"a canary chrome", "com.google.Chrome.canary", "no window", true},
      {"Safari", "com.apple.Safari", "no window", true},
      {"safari only in lower case", "com.apple.safari", "no window", false},
      {"no bundle", std::nullopt, "no window", false},
      {"denied permission", "chromium", "Screen Recording permission denied.", false},
      {"Permission capitalised", "org.chromium.Chromium", "Permission missing", false},
      {"another vendor", "org.mozilla.firefox", "no window", false},
  };
  for (const auto& c : cases) {
    World w;
    w.app = ScreenshotCapture::TargetApp{42, c.bundle, std::nullopt};
    w.windowShot = Error{c.failure};
    // The list fails too, and its error differs from every text in the table, so the returned
    // message shows which path ran.
    w.list = Error{"no display"};
    json shot = w.capture().capture();
    EXPECT_EQ(shot, json({{"error", c.fallback ? "failed to list windows" : c.failure}})) << c.name;
    // The expected value is worked out from the row's name, so renaming one of these three rows,
    // or adding another that is not a browser, means changing this condition as well.
    EXPECT_EQ(ScreenshotCapture::isBrowser(c.bundle), c.name != std::string("no bundle") &&
                                                          c.name != std::string("safari only in lower case") &&
                                                          c.name != std::string("another vendor"))
        << c.name;
  }
}

TEST(ScreenshotCapture, TheWindowListFallbackTakesTheLargestWindowOfTheProcess) {
  World w;
  w.app = ScreenshotCapture::TargetApp{42, "chromium", "Chromium"};
  w.windowShot = Error{"window capture failed: BadMatch"};
  // Among process 42's usable windows the areas are 60000, 120000 and 120000, so id 5 wins as the
  // first of the largest. The two bigger windows are there to be skipped.
  w.list = platform::ShareableContent{{
      window(7, 99, 900, 900),          // another process
      window(0, 42, 1000, 1000),        // no window number
      window(3, 42, 300, 200),
      window(5, 42, 400, 300, false),   // minimised: still chosen
      window(6, 42, 300, 400),          // as large, later: not chosen
  }};
  testing::LogCapture log;
  json shot = w.capture().capture();
  EXPECT_EQ(w.calls, std::vector<std::string>({"captureScreenshot 42 fallback", "captureWindow 5"}));
  EXPECT_EQ(shot["image_width"], 400);
  EXPECT_EQ(shot["image_height"], 300);
  EXPECT_EQ(shot["window_width"], 400);
  EXPECT_EQ(shot["window_height"], 300);
  EXPECT_EQ(shot["scale"], 1.0);
  EXPECT_EQ(shot["coordinate_info"],
            "Image is 400x300 pixels, window is 400x300 points (scale 1.0x). To click: use input { action: 'click', "
            "x: pixel_x / 1.0, y: pixel_y / 1.0" +
                kTail);
  auto png = base::base64Decode(shot["__image__"].get<std::string>());
  // Decoding the answer again shows that it holds a readable PNG of the window's size, not just
  // some bytes.
  QImage image = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(400, 300));
  EXPECT_TRUE(log.contains("[screenshot] SCK failed (window capture failed: BadMatch), trying screencapture fallback"));
  EXPECT_TRUE(log.contains("[screenshot-fallback] selected windowId=5 area=120000 bounds="));
  EXPECT_TRUE(log.contains("[screenshot] fallback success"));

  World none;
  // Calls the fallback directly. The window with id 0 belongs to the process but cannot be chosen,
  // so it appears only among the logged candidates; the other process's window does not appear at
  // all.
  none.list = platform::ShareableContent{{window(7, 99, 900, 900), window(0, 42, 10, 10)}};
  EXPECT_EQ(none.capture().captureWithWindowList(42), json({{"error", "target app window not found (pid 42)"}}));
  EXPECT_TRUE(log.contains("[ERROR][screenshot-fallback] no layer-0 window for pid=42. candidates=id=0,layer=0"));

  World gone;
  // A window with no area is still selected when it is the only one. The fake then answers with a
  // 0x0 image, and the expected error is the capture's, not the one for a window that was not
  // found.
  gone.list = platform::ShareableContent{{window(8, 42, 0, 0)}};
  gone.list->windows[0].windowID = 8;
  auto e = gone.capture();
  EXPECT_EQ(e.captureWithWindowList(42), json({{"error", "screenshot capture failed"}}));
}

}  // namespace
}  // namespace vexa
