// The screenshot of an application's window over a fake window list, a fake
// accessibility tree and a fake command.
#include "recording/app_screenshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>

#include "base/log_capture.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"
#include "recording/window_recorder.h"
#include "recording/window_recorder_test_support.h"

namespace vexa {
namespace {

using platform::ShareableWindow;

// With no bundle given, the name stands in as the bundle identifier too. That is why the log of a
// window owned by app(42, "Form") reads bundle='Form' name='Form'.
platform::ShareableApplication app(pid_t pid, const std::string& name, const std::string& bundle = "") {
  return {pid, bundle.empty() ? name : bundle, name};
}

// An owner of nullopt makes a window that belongs to no application. The lookup counts it among
// the total windows but can list neither a name nor a pid for it.
ShareableWindow win(std::uint32_t id, platform::ScreenRect frame, std::optional<platform::ShareableApplication> owner,
                    bool onScreen = true, std::optional<std::string> title = std::nullopt) {
  return {id, frame, std::move(title), onScreen, std::move(owner)};
}

// Takes the colour as 0xRRGGBB and writes it in the image's byte order: blue, green, red, alpha.
// Red, 0xFF0000, becomes the bytes 00 00 FF FF, fully opaque.
platform::CapturedImage solid(int width, int height, std::uint32_t rgb) {
  // The cast comes first so that the whole product is worked out in size_t; a 1280 by 720 image
  // takes 3686400 bytes.
  platform::CapturedImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
    image.bgra[i] = rgb & 0xFF;
    image.bgra[i + 1] = (rgb >> 8) & 0xFF;
    image.bgra[i + 2] = (rgb >> 16) & 0xFF;
    image.bgra[i + 3] = 0xFF;
  }
  return image;
}

// A screen whose answers are plain public fields: a test sets the window list and the two images,
// then reads back which window ids and rectangles were asked for. The two vectors show which
// capture ways the recorder really tried, and they keep growing through a test since nothing here
// empties them.
class ListedScreen : public platform::ScreenCapture {
 public:
  // Capture counts as allowed here, so a "permission not granted" error in these tests comes from
  // what the window list holds and not from this answer.
  bool captureAllowed() override { return true; }
  Result<platform::PixelRect> displayRect() override { return platform::PixelRect{0, 0, 1280, 720}; }
  Result<std::unique_ptr<platform::FrameSource>> openFrames(const platform::PixelRect&, bool) override {
    return Error{"no frames"};
  }
  Result<std::unique_ptr<platform::FrameSource>> openWindowFrames(std::uint32_t, int, int, bool) override {
    return Error{"no frames"};
  }
  Result<platform::ShareableContent> shareableContent() override { return content; }
  Result<platform::CapturedImage> captureWindow(std::uint32_t id) override {
    capturedWindows.push_back(id);
    return windowImage;
  }
  Result<platform::CapturedImage> captureScreen(const platform::PixelRect& rect) override {
    screenRects.push_back(rect);
    return screenImage;
  }

  Result<platform::ShareableContent> content = platform::ShareableContent{};
  // Both images start as failures, so a test that sets neither drives the recorder past the window
  // capture and the display capture to the command.
  Result<platform::CapturedImage> windowImage = Error{"BadMatch"};
  Result<platform::CapturedImage> screenImage = Error{"BadMatch"};
  std::vector<std::uint32_t> capturedWindows;
  std::vector<platform::PixelRect> screenRects;
};

// Two displays side by side: the second begins at x 1280, where the first ends. A window at x 1500
// therefore lies on display 1, and one at (5000, 5000) lies on neither.
const std::vector<platform::ShareableDisplay> kDisplays{{0, {0, 0, 1280, 720}}, {1, {1280, 0, 1920, 1080}}};

// Installs the fakes before SetUp makes the recorder. Members are destroyed in reverse order, so
// the recorder, declared last, goes first, while its services, the command log and the installed
// backends still exist. Keep it last when adding members.
class AppScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WindowRecorder::Environment environment;
    environment.backend = nullptr;
    environment.freeDiskSpaceGB = [] { return 100.0; };
    environment.now = [] { return WindowRecorder::SteadyClock::now(); };
    environment.unixSeconds = [] { return std::int64_t{0}; };
    environment.wait = [](base::Semaphore& done, std::chrono::milliseconds limit) { return done.wait(limit); };
    // The lambda holds the fixture and reads the command field when it is called, so a test can
    // change the outcome after SetUp. It notes the arguments before answering, even when the
    // answer is an error.
    environment.runCommand = [this](const std::vector<std::string>& argv, const base::ProcessOptions&) {
      commands.push_back(argv);
      return command;
    };
    recorder = std::make_unique<WindowRecorder>(environment, own.services());
  }

  // Lists the windows together with both displays. The lookup table below sets the content
  // directly instead, because one of its cases needs an empty display list.
  void setWindows(std::vector<ShareableWindow> windows) {
    screen->content = platform::ShareableContent{std::move(windows), kDisplays};
  }

  std::shared_ptr<ListedScreen> screen = std::make_shared<ListedScreen>();
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::ScreenCapture> screenSlot{screen};
  platform::ScopedBackend<platform::Workspace> workspaceSlot{workspace};
  // An accessibility tree without applications: window selection finds no focused window here
  // unless a test installs a tree of its own.
  platform::ScopedBackend<platform::Accessibility> axSlot{std::make_shared<platform::fake::FakeAccessibility>()};
  Result<base::ProcessOutput> command = Error{"No such file or directory"};
  std::vector<std::vector<std::string>> commands;
  testing::RecorderServices own;
  std::unique_ptr<WindowRecorder> recorder;
};

TEST_F(AppScreenshotTest, LookupFindsTheApplicationOrSaysWhyNot) {
  pid_t own = ::getpid();
  std::vector<platform::ShareableApplication> many;
  // The pids are out of order on purpose. Names sort as text, so "App 100" comes right after "App
  // 10" and "App 9" falls past the tenth place; pids sort as numbers, so 9 leads and 100 is cut
  // off.
  for (pid_t p : {100, 9, 12, 11, 10, 13, 14, 15, 16, 17, 18, 19}) many.push_back(app(p, "App " + std::to_string(p)));
  std::vector<ShareableWindow> crowd;
  for (std::size_t i = 0; i < many.size(); ++i) crowd.push_back(win(static_cast<std::uint32_t>(i + 1), {0, 0, 10, 10}, many[i]));
  // The thirteenth window counts in the total, but its name sorts after the "App" ones and its
  // pid, 20, after ten smaller ones, so neither shows in the shortened lists.
  crowd.push_back(win(50, {0, 0, 10, 10}, app(20, "Say \"hi\"")));

  struct Case {
    std::string name;
    std::vector<ShareableWindow> windows;
    std::vector<platform::ShareableDisplay> displays;
    pid_t pid;
    std::string error;      // empty: found
    pid_t targetPid = 0;
    std::uint32_t displayID = 0;
    std::size_t onScreen = 0;
  };
  std::vector<Case> cases{
      {"only our own windows", {win(1, {0, 0, 100, 100}, app(own, "Vexa"))}, kDisplays, 42,
       "Screen Recording permission not granted. Vexa sees no window of another application on the X display."},
      {"nothing listed", {win(1, {0, 0, 100, 100}, std::nullopt)}, kDisplays, 42,
       "no capture target for pid 42. Found 1 total windows. Apps: []. Pids: []"},
      {"names quoted, pids as numbers, ten of each", crowd, kDisplays, 42,
       "no capture target for pid 42. Found 13 total windows. Apps: [\"App 10\", \"App 100\", \"App 11\", "
       "\"App 12\", \"App 13\", \"App 14\", \"App 15\", \"App 16\", \"App 17\", \"App 18\"]. Pids: [9, 10, 11, 12, 13, "
       "14, 15, 16, 17, 18]"},
      {"no display", {win(1, {0, 0, 100, 100}, app(42, "Form"))}, {}, 42,
       "no display found for capture target pid 42"},
      {"on the second display", {win(1, {1500, 100, 300, 200}, app(42, "Form"))}, kDisplays, 42, "", 42, 1, 1},
      {"on no display: the first", {win(1, {5000, 5000, 300, 200}, app(42, "Form"))}, kDisplays, 42, "", 42, 0, 1},
      {"all off screen", {win(1, {0, 0, 300, 200}, app(42, "Form"), false)}, kDisplays, 42, "", 42, 0, 0},
      {"another process of the same application",
       {win(1, {0, 0, 300, 200}, app(77, "Editor", "org.example.Editor"))}, kDisplays, 43, "", 77, 0, 1},
  };
  // Pid 43 runs but owns no listed window. Its bundle identifier matches that of pid 77, which
  // does, so asking for 43 must give 77 as the target's process.
  platform::RunningApplication editor;
  editor.processIdentifier = 43;
  editor.bundleIdentifier = "org.example.Editor";
  workspace->addRunning(editor);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen->content = platform::ShareableContent{c.windows, c.displays};
    auto target = recorder->identifyShareableApp(c.pid);
    if (!c.error.empty()) {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error(), c.error);
      continue;
    }
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->processID, c.targetPid);
    EXPECT_EQ(target->display.displayID, c.displayID);
    EXPECT_EQ(target->onScreenWindows.size(), c.onScreen);
  }
  // The diagnostic escapes the quotes in a name.
  screen->content = platform::ShareableContent{{win(1, {0, 0, 1, 1}, app(20, "Say \"hi\""))}, kDisplays};
  // Checked with this window alone, since in the crowd above the quoted name is beyond the ten
  // that are printed.
  EXPECT_NE(recorder->identifyShareableApp(42).error().find("Apps: [\"Say \\\"hi\\\"\"]"), std::string::npos);
}

// The two windows differ in title, place and size so that each rule picks a recognisable one:
// window 1 wins by title or geometry, window 2 (480000 square points against 60000) when both
// rules find nothing.
TEST_F(AppScreenshotTest, SelectionPrefersTheFocusedWindowsTitleThenItsGeometryThenTheLargest) {
  auto form = app(42, "Form");
  std::vector<ShareableWindow> two{win(1, {10, 10, 300, 200}, form, true, "Small"),
                                   win(2, {50, 50, 800, 600}, form, true, "Large")};
  struct Case {
    std::string name;
    json focused;  // the focused window's node, or null
    std::uint32_t chosen;
  };
  // The tolerance is strict. Position (14.9, 6) and height 204 are off by 4.9, 4 and 4 from window
  // 1 and still match; x 15 is off by exactly 5, does not match, and leaves the choice to the
  // largest window.
  std::vector<Case> cases{
      {"title", {{"id", "w"}, {"role", "AXWindow"}, {"title", "Small"}}, 1},
      {"empty title, within 5 points", {{"id", "w"}, {"role", "AXWindow"}, {"title", ""}, {"position", {14.9, 6}}, {"size", {300, 204}}}, 1},
      {"exactly 5 points off", {{"id", "w"}, {"role", "AXWindow"}, {"title", ""}, {"position", {15, 10}}, {"size", {300, 200}}}, 2},
      {"unknown title, then geometry", {{"id", "w"}, {"role", "AXWindow"}, {"title", "Other"}, {"position", {10, 10}}, {"size", {300, 200}}}, 1},
      {"no focused window", nullptr, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    json tree{{"id", "app"}, {"role", "AXApplication"}};
    if (!c.focused.is_null()) {
      tree["children"] = json::array({c.focused});
      // The link names the child by its id, "w", which is how the application's node answers for
      // its focused window. Without the link and the child, the case has no focused window at all.
      tree["links"] = {{"AXFocusedWindow", "w"}};
    }
    auto ax = platform::fake::FakeAccessibility::fromJson({{"apps", {{{"pid", 42}, {"tree", tree}}}}});
    // Scoped to the loop body, so each case is answered from its own tree.
    platform::ScopedBackend<platform::Accessibility> installed{ax};
    EXPECT_EQ(recorder->selectWindow(two, 42)->windowID, c.chosen);
  }
  // One candidate: no question to the accessibility tree.
  auto ax = platform::fake::FakeAccessibility::fromJson(
      {{"apps", {{{"pid", 42}, {"tree", {{"id", "app"}, {"role", "AXApplication"}}}}}}});
  platform::ScopedBackend<platform::Accessibility> installed{ax};
  EXPECT_EQ(recorder->selectWindow({two[0]}, 42)->windowID, 1u);
  // The fake logs what it is asked, so an empty log shows that a single candidate is returned
  // without a query.
  EXPECT_TRUE(ax->log().empty());
  EXPECT_FALSE(recorder->selectWindow({}, 42));
  // Equal areas: the first listed.
  EXPECT_EQ(recorder->selectWindow({win(5, {0, 0, 20, 10}, form), win(6, {0, 0, 10, 20}, form)}, 42)->windowID, 5u);
}

// Walks one window through three outcomes by changing the fake's images between calls: the window
// image works, then only the display image does, then neither. The steps build on each other, as
// the window image stays a failure from the second on.
TEST_F(AppScreenshotTest, TheFirstWayThatGivesAnImageWins) {
  setWindows({win(7, {100, 100, 400, 300}, app(42, "Form"), true, "Form")});
  testing::LogCapture log;

  screen->windowImage = solid(400, 300, 0xFF0000);
  auto shot = recorder->captureScreenshot(42, true);
  ASSERT_TRUE(shot) << shot.error();
  QImage image = QImage::fromData(reinterpret_cast<const uchar*>(shot->imageData.data()),
                                  static_cast<int>(shot->imageData.size()));
  EXPECT_EQ(image.size(), QSize(400, 300));
  EXPECT_EQ(image.pixelColor(200, 150), QColor(255, 0, 0));
  EXPECT_EQ(shot->windowSize, (CaptureSize{400, 300}));
  EXPECT_EQ(shot->imageSize, (CaptureSize{400, 300}));
  // Neither the display nor the command was asked, so the first success really ends the search.
  EXPECT_TRUE(screen->screenRects.empty());
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(log.contains("[recorder] captureScreenshot start pid=42"));
  EXPECT_TRUE(log.contains("[recorder] identified app pid=42 bundle='Form' name='Form' display=0 windows=1 onScreen=1"));
  EXPECT_TRUE(log.contains("[recorder] selected window id=7 frame={{100, 100}, {400, 300}} isOnScreen=true"));
  EXPECT_TRUE(log.contains("[recorder] filter contentRect={{0, 0}, {400, 300}} scale=1.0"));
  EXPECT_TRUE(log.contains("[recorder] SCScreenshotManager (window) success bytes=" + std::to_string(shot->imageData.size())));

  // No window image: the display's pixels cut to the window. A 720-pixel
  // display, black with a green band where the window stands (y 100 to 400).
  screen->windowImage = Error{"BadMatch"};
  auto display = solid(1280, 720, 0x000000);
  // Offset 1 within a pixel is its green byte. The band's first pixel, (100, 100), has its green
  // at (100 * 1280 + 100) * 4 + 1 = 512401; x runs to 499 and y to 399, exactly the window's
  // frame.
  for (int y = 100; y < 400; ++y)
    for (int x = 100; x < 500; ++x) display.bgra[(static_cast<std::size_t>(y) * 1280 + x) * 4 + 1] = 0xFF;
  screen->screenImage = display;
  shot = recorder->captureScreenshot(42, false);
  ASSERT_TRUE(shot) << shot.error();
  image = QImage::fromData(reinterpret_cast<const uchar*>(shot->imageData.data()),
                           static_cast<int>(shot->imageData.size()));
  ASSERT_EQ(image.size(), QSize(400, 300));
  // The mirrored band (y 320 to 620) would hold black at its top.
  EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 255, 0));
  // With the first pixel, this last one pins the cut on all sides: a cut starting one pixel too
  // early shows black at (0, 0), one too late shows black here.
  EXPECT_EQ(image.pixelColor(399, 299), QColor(0, 255, 0));
  EXPECT_TRUE(log.contains("[recorder] window capture failed (window capture failed: BadMatch), trying app-scoped display capture"));
  EXPECT_TRUE(log.contains("[recorder] SCScreenshotManager (app-scoped) success bytes="));

  // Both fail, no fallback: the second attempt's text alone.
  screen->screenImage = Error{"BadMatch"};
  shot = recorder->captureScreenshot(42, false);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "capture failed: BadMatch");
  EXPECT_TRUE(log.contains("[ERROR][recorder] SCScreenshotManager failed without CLI fallback: capture failed: BadMatch"));
  EXPECT_TRUE(commands.empty());
}

// Both images keep their default failure, so each case reaches the command, and what counts is its
// output: bytes succeed even with exit code 1, no bytes fail.
TEST_F(AppScreenshotTest, TheCommandFallbackHandsBackItsBytes) {
  setWindows({win(7, {100, 100, 400, 300}, app(42, "Form"), true, "Form")});
  testing::LogCapture log;
  // The size differs from the window's 400 by 300, so the expected image size shows whether it was
  // read from the PNG or taken from the window.
  QImage png(320, 240, QImage::Format_RGB32);
  png.fill(Qt::blue);
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  png.save(&buffer, "PNG");
  std::string bytes(encoded.constData(), static_cast<std::size_t>(encoded.size()));

  struct Case {
    std::string name;
    Result<base::ProcessOutput> output;
    std::string error;  // empty: the bytes come back
    CaptureSize imageSize;
  };
  std::vector<Case> cases{
      {"a PNG", base::ProcessOutput{0, bytes, "", false}, "", {320, 240}},
      {"bytes that are no image", base::ProcessOutput{1, "garbage", " warning \n", false}, "", {400, 300}},
      {"nothing on its output", base::ProcessOutput{1, "", "import: unable to read X window", false},
       "screencapture produced no output", {}},
      {"cannot be started", Error{"No such file or directory"}, "screencapture failed: No such file or directory", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    command = c.output;
    // Emptied for each case, so that the count of one below means one run per screenshot.
    commands.clear();
    auto shot = recorder->captureScreenshot(42, true);
    ASSERT_EQ(commands.size(), 1u);
    // The window's id, 7, is passed as text, and "png:-" makes import write the PNG to its
    // standard output, which is where the bytes are taken from.
    EXPECT_EQ(commands[0], (std::vector<std::string>{"import", "-window", "7", "png:-"}));
    if (!c.error.empty()) {
      ASSERT_FALSE(shot);
      EXPECT_EQ(shot.error(), c.error);
      continue;
    }
    ASSERT_TRUE(shot) << shot.error();
    // The bytes come back untouched, even "garbage". Since that does not decode, its image size is
    // the window's 400 by 300 instead.
    EXPECT_EQ(shot->imageData, c.output->out);
    EXPECT_EQ(shot->imageSize, c.imageSize);
  }
  EXPECT_TRUE(log.contains("[recorder] SCScreenshotManager failed (capture failed: BadMatch), trying screencapture -l fallback"));
  // The size, 7, is the length of "garbage", and the error text " warning \n" is logged trimmed.
  // The image bytes themselves stay out of the log.
  EXPECT_TRUE(log.contains("[recorder] screencapture windowId=7 exit=1 fileExists=true size=7 stdout='' stderr='warning'"));
  EXPECT_TRUE(log.contains("[recorder] screencapture windowId=7 exit=1 fileExists=false size=0 stdout='' stderr='import: unable to read X window'"));
}

TEST_F(AppScreenshotTest, AFailedLookupTriesNoCapture) {
  setWindows({win(1, {0, 0, 10, 10}, app(::getpid(), "Vexa"))});
  auto shot = recorder->captureScreenshot(42, true);
  ASSERT_FALSE(shot);
  EXPECT_NE(shot.error().find("permission"), std::string::npos);
  // With the lookup failed there is no window to capture, so neither the fake screen nor the
  // command may have been asked.
  EXPECT_TRUE(screen->capturedWindows.empty());
  EXPECT_TRUE(commands.empty());
}

}  // namespace
}  // namespace vexa
