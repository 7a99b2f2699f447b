// The shareable content, the captures and the window recording on a private
// desktop with openbox, against windows of known colours.
#include <gtest/gtest.h>

// Before Xlib, whose Status macro breaks Qt's headers.
#include <QImage>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/process.h"
#include "base/semaphore.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/xcb_screen_capture.h"
#include "platform/platform.h"
#include "recording/ffmpeg_capture_backend.h"
#include "recording/window_recorder.h"
#include "recording/window_recorder_test_support.h"
#include "tests/desktop/ax_probe.h"
#include "tests/desktop/desktop_session.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Red comes first here, the reverse of the captured bytes; pixelAt does the swap.
struct Rgb {
  int r, g, b;
};

// Rows follow each other without padding, four bytes to a pixel. In a 400 by 300 image the pixel
// (399, 299) starts at (299 * 400 + 399) * 4 = 479996, the last four of 480000 bytes. Nothing
// checks the range, so x and y must lie inside the image.
Rgb pixelAt(const platform::CapturedImage& image, int x, int y) {
  const auto* p = image.bgra.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[2], p[1], p[0]};
}

// Each channel may be off by up to 15: a red of 240 still passes for 255, 239 does not.
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 16 && std::abs(a.g - b.g) < 16 && std::abs(a.b - b.b) < 16; }

// Counting packets makes ffprobe read the whole file, which fills nb_read_packets. A missing tool
// or an unreadable file gives an empty object, which the caller sees as no streams.
json probe(const std::string& path) {
  auto out = base::runProcess({"ffprobe", "-v", "error", "-count_packets", "-show_streams", "-of", "json", path});
  if (!out || out->exitCode != 0) return json::object();
  return json::parse(out->out, nullptr, false);
}

// The real captures, either of which can be made to fail.
class FailingCapture : public platform::XcbScreenCapture {
 public:
  // The flags are read at each call, so a test can flip them on an instance that is already
  // installed. The window list is not overridden and stays real.
  Result<platform::CapturedImage> captureWindow(std::uint32_t id) override {
    if (failWindow) return Error{"BadMatch"};
    return XcbScreenCapture::captureWindow(id);
  }
  Result<platform::CapturedImage> captureScreen(const platform::PixelRect& rect) override {
    if (failScreen) return Error{"BadMatch"};
    return XcbScreenCapture::captureScreen(rect);
  }
  bool failWindow = false, failScreen = false;
};

// Bytes that Qt cannot decode give a null image of size 0 by 0, which a check of the size catches.
QImage decoded(const std::string& png) {
  return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()));
}

// Each test gets a desktop of its own. The session is declared before the programs, so it is
// destroyed after them, and TearDown stops them while their display is still up.
class WindowCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = testing::DesktopSession::start();
    // A fatal failure here keeps the test body from running, so open can rely on desktop_.
    // TearDown still runs, over an empty list.
    ASSERT_TRUE(desktop) << desktop.error();
    desktop_ = std::move(*desktop);
  }

  void TearDown() override {
    for (auto& app : apps_) testing::DesktopSession::stop(app);
  }

  // Starts a window of the colour and answers its entry in the content.
  platform::ShareableWindow open(const std::string& title, const std::string& colour, int width, int height, int x,
                                 int y) {
    auto app = desktop_->launch({vexa::testing::binDir() + "/colour_window", title, colour, std::to_string(width),
                                 std::to_string(height), std::to_string(x), std::to_string(y)},
                                "ready");
    // ASSERT needs a function returning void, so a failure is recorded here and an empty entry
    // goes back for the caller to check.
    EXPECT_TRUE(app) << app.error();
    if (!app) return {};
    // Taken before the move below, which hands the process over to apps_.
    pid_t pid = app->pid();
    apps_.push_back(std::move(*app));
    std::optional<platform::ShareableWindow> found;
    std::string seen;
    // A window may reach the list some time after its program starts, so the list is read until
    // one of this pid is on screen. seen is rebuilt each round, and a failure shows the last list
    // or the last error.
    testing::eventually([&] {
      auto content = capture_.shareableContent();
      if (!content) {
        seen = content.error();
        return false;
      }
      seen.clear();
      for (auto& window : content->windows)
        seen += std::to_string(window.windowID) + " pid " +
                (window.owningApplication ? std::to_string(window.owningApplication->processID) : "-") +
                (window.isOnScreen ? " on" : " off") + "; ";
      // There is no early exit, so of several matching windows the last one listed wins.
      for (auto& window : content->windows)
        if (window.owningApplication && window.owningApplication->processID == pid && window.isOnScreen)
          found = window;
      return found.has_value();
    });
    EXPECT_TRUE(found) << "no window of pid " << pid << " in: " << seen;
    return found.value_or(platform::ShareableWindow{});
  }

  std::unique_ptr<testing::DesktopSession> desktop_;
  std::vector<base::Subprocess> apps_;
  platform::XcbScreenCapture capture_;
};

TEST_F(WindowCaptureTest, ListsWindowsWithOwnersAndCapturesThemInTheirColour) {
  auto red = open("Red window", "ff0000", 400, 300, 100, 100);
  auto blue = open("Blue window", "0000ff", 200, 150, 700, 400);
  ASSERT_NE(red.windowID, 0u);
  EXPECT_EQ(red.title, "Red window");
  // These are the sizes the program asked for, so the frame must not include what openbox draws
  // around the window.
  EXPECT_EQ(red.frame.width, 400);
  EXPECT_EQ(red.frame.height, 300);
  ASSERT_TRUE(red.owningApplication);
  // No registry entry for the program: its WM_CLASS class names it.
  EXPECT_EQ(red.owningApplication->bundleIdentifier, "ColourWindow");
  EXPECT_EQ(red.owningApplication->applicationName, "ColourWindow");

  auto content = capture_.shareableContent();
  ASSERT_TRUE(content);
  ASSERT_FALSE(content->displays.empty());
  EXPECT_EQ(content->displays.front().bounds.width, 1280);
  EXPECT_EQ(content->displays.front().bounds.height, 1024);
  // Bottom to top: the blue window opened last.
  auto index = [&](std::uint32_t id) {
    for (std::size_t i = 0; i < content->windows.size(); ++i)
      if (content->windows[i].windowID == id) return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(index(red.windowID), index(blue.windowID));

  auto image = capture_.captureWindow(red.windowID);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 400);
  EXPECT_EQ(image->height, 300);
  // A border or an offset of even one pixel would show at one of the two opposite corners, which
  // the middle alone would miss.
  for (auto [x, y] : {std::pair{0, 0}, {399, 299}, {200, 150}})
    EXPECT_TRUE(near(pixelAt(*image, x, y), {255, 0, 0})) << x << "," << y;

  // The root's pixels cut at the window's frame show the same window.
  auto f = blue.frame;
  // Red spans 100 to 500 across and blue starts at 700, so nothing covers blue on the root. The
  // point (100, 75) checked below is the middle of its 200 by 150.
  auto cut = capture_.captureScreen({static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.width),
                                     static_cast<int>(f.height)});
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(near(pixelAt(*cut, 100, 75), {0, 0, 255}));

  // An id that belongs to no window must come back as an error.
  EXPECT_FALSE(static_cast<bool>(capture_.captureWindow(0x7fffff0)));
}

TEST_F(WindowCaptureTest, ScreenshotOfAnApplicationsWindowByEachWay) {
  auto capture = std::make_shared<FailingCapture>();
  platform::ScopedBackend<platform::ScreenCapture> screen{capture};
  // A second window of the same program under another pid: a capture that picks by program instead
  // of pid could return red and fail the colour check.
  open("Red window", "ff0000", 400, 300, 700, 400);
  auto window = open("Yellow window", "ffff00", 400, 300, 100, 100);
  ASSERT_TRUE(window.owningApplication);
  pid_t pid = window.owningApplication->processID;
  testing::RecorderServices own;
  WindowRecorder recorder(WindowRecorder::liveEnvironment(), own.services());

  struct Case {
    std::string name;
    bool failWindow, failScreen;
  };
  // Each case takes away one more way, so the next one has to do the work; with both captures
  // failing, import is left.
  for (auto c : {Case{"the window's own pixels", false, false}, Case{"the display cut to the window", true, false},
                 Case{"import", true, true}}) {
    SCOPED_TRACE(c.name);
    // The skip leaves the whole test, but import is the last case, so the other two have already
    // run.
    if (c.name == "import" && !base::findExecutable("import")) GTEST_SKIP() << "ImageMagick's import is missing";
    capture->failWindow = c.failWindow;
    capture->failScreen = c.failScreen;
    auto shot = recorder.captureScreenshot(pid, true);
    ASSERT_TRUE(shot) << shot.error();
    auto image = decoded(shot->imageData);
    // Checked before any pixel is read, since (399, 299) must lie inside the image. PNG is
    // lossless, so the colours below are compared exactly, not with near.
    ASSERT_EQ(image.size(), QSize(400, 300));
    // The whole image is the window: its corners as well as its middle.
    for (auto [x, y] : {std::pair{0, 0}, {399, 299}, {200, 150}})
      EXPECT_EQ(image.pixelColor(x, y), QColor(255, 255, 0)) << x << "," << y;
    EXPECT_EQ(shot->imageSize.width, 400);
  }
}

TEST_F(WindowCaptureTest, RecordsOneWindowThroughAMoveAndAResizeUntilItCloses) {
  if (!base::findExecutable("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
  auto window = open("Green window", "00ff00", 400, 300, 100, 100);
  ASSERT_NE(window.windowID, 0u);
  testing::ScopedTempHome home;
  platform::ScopedBackend<platform::ScreenCapture> screen{std::make_shared<platform::XcbScreenCapture>()};

  FfmpegCaptureBackend backend;
  CaptureTarget target{CaptureTarget::Kind::window, 100, 100, 400, 300, 1.0, window.windowID};
  // The output stays 400 by 300 even when the window grows to 600 by 350 later; the file is
  // checked for that size at the end.
  CaptureConfiguration configuration{400, 300, true, 30, false, false};
  std::mutex lock;
  std::optional<std::string> ended;  // guarded by lock
  base::Semaphore endedSignal;
  CaptureBackend::Callbacks callbacks{[&](const std::string& description) {
                                        {
                                          // The text is stored and the lock released before the
                                          // signal, so the woken test finds the reason in place.
                                          std::lock_guard guard(lock);
                                          ended = description;
                                        }
                                        endedSignal.signal();
                                      },
                                      nullptr};
  auto path = (home.path() / "window.mp4").string();
  ASSERT_EQ(backend.start(target, configuration, path, callbacks), std::nullopt);

  // Counts from the present total, so each call asks for new frames after the step before it: from
  // 12 it waits for 22. A recording that stalled on the move or the resize fails here.
  auto framesGrow = [&] {
    auto before = backend.statistics().framesWritten;
    return testing::eventually([&] { return backend.statistics().framesWritten >= before + 10; });
  };
  EXPECT_TRUE(framesGrow());
  Display* display = platform::x11::openDisplay();
  ASSERT_NE(display, nullptr);
  platform::x11::moveFrame(display, window.windowID, 500, 400);
  EXPECT_TRUE(framesGrow());
  platform::x11::resizeFrame(display, window.windowID, 600, 350);
  EXPECT_TRUE(framesGrow());
  XCloseDisplay(display);

  // The green window is the only program started. It is taken out of the list so that TearDown
  // does not stop it a second time.
  testing::DesktopSession::stop(apps_.back());
  apps_.pop_back();
  ASSERT_TRUE(endedSignal.wait(30s)) << "the recording did not end with its window";
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(ended, "window closed");
  }
  // The recording has already ended by itself; stop must still answer with the same reason. The
  // frame count is read after it, so that it is final.
  EXPECT_EQ(backend.stop(), "window closed");
  // Three waits for ten more frames each: at least 30, however slow the machine.
  auto written = backend.statistics().framesWritten;
  EXPECT_GE(written, 30);

  auto media = probe(path);
  ASSERT_FALSE(media.value("streams", json::array()).empty()) << media.dump();
  auto video = media["streams"][0];
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["width"], 400);
  EXPECT_EQ(video["height"], 300);
  // ffprobe gives the count as a string, hence the conversion. A missing field reads as 0 and
  // cannot match the 30 or more frames expected above.
  EXPECT_EQ(std::atoi(video.value("nb_read_packets", "0").c_str()), written) << "every frame written is in the file";
}

}  // namespace
}  // namespace vexa
