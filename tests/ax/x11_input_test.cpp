/*
 * Drives AXActionPerformer against a real Qt window on a private X desktop. SetUp starts the
 * fixture program, waits for the line that tells where its button is, and then installs the X11
 * window tree and event poster as backends. Actions name their target by process id, and their
 * effects are read back from the fixture's output or the window list; the clipboard test passes
 * text between two clipboard objects instead. Without a working desktop the tests are skipped.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "ax/ax_action_performer.h"
#include "base/test_paths.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_event_poster.h"
#include "platform/linux/x11_window_tree.h"
#include "platform/linux/x11_windows.h"
#include "platform/platform.h"
#include "x11_desktop.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.ready()) GTEST_SKIP() << "no Xvfb or openbox";
    auto app = base::Subprocess::start({vexa::testing::binDir() + "/ax_input_fixture"},
                                       {.extraEnv = {{"QT_QPA_PLATFORM", "xcb"}}, .pipeStdin = false});
    ASSERT_TRUE(app.ok()) << app.error();
    fixture.emplace(std::move(*app));
    auto ready = testing::readLine(fixture->stdoutFd(), 10s);
    ASSERT_TRUE(ready.has_value()) << "the fixture window never showed";
    // Skips the six characters of "ready ", so "ready 160 90" gives buttonX 160 and buttonY 90.
    std::istringstream(ready->substr(6)) >> buttonX >> buttonY;
    windows = std::make_shared<platform::X11WindowTree>();
    poster = std::make_shared<platform::X11EventPoster>();
    accessibilityBackend.emplace(windows);
    posterBackend.emplace(poster);
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped or failed, and then there may be no process to stop.
    if (fixture) fixture->terminate();
  }

  // Waits for the fixture to report `wanted`; answers the last line seen.
  std::string await(const std::string& wanted) {
    std::string last;
    // The fixture prints a line for each change of the text, so partial texts are passed over
    // until the wanted one comes. The 5 s limit applies to each line, not to the whole wait.
    while (auto line = testing::readLine(fixture->stdoutFd(), 5s)) {
      last = *line;
      if (last == wanted) break;
    }
    return last;
  }

  // Declared first and so destroyed last: the X server outlives the backends and the objects that
  // talk to it.
  testing::X11Desktop desktop;
  std::optional<base::Subprocess> fixture;
  int buttonX = 0, buttonY = 0;
  std::shared_ptr<platform::X11WindowTree> windows;
  std::shared_ptr<platform::X11EventPoster> poster;
  // Empty until SetUp has a fixture window, so a skipped test installs no backend.
  std::optional<platform::ScopedBackend<platform::Accessibility>> accessibilityBackend;
  std::optional<platform::ScopedBackend<platform::EventPoster>> posterBackend;
};

TEST_F(X11InputTest, TypedTextArrivesIntact) {
  EXPECT_EQ(AXActionPerformer::typeText("héllo ☃", fixture->pid()), std::nullopt);
  EXPECT_EQ(await("text:héllo ☃"), "text:héllo ☃");
  // Backspace removes only the snowman, so the expected text still ends in a space.
  EXPECT_EQ(AXActionPerformer::pressKey("backspace", fixture->pid()), std::nullopt);
  EXPECT_EQ(await("text:héllo "), "text:héllo ");
}

TEST_F(X11InputTest, ClickAtWindowCoordinatesPressesTheButton) {
  // Window coordinates count from the frame: add the decorations once the
  // window manager has put them on.
  Display* display = platform::x11::openDisplay();
  std::optional<platform::x11::Frame> frame;
  // A top of 0 means the title bar is not on yet. The wait ends after 100 rounds of 50 ms, about 5
  // s.
  for (int i = 0; i < 100 && !(frame && frame->top > 0); ++i) {
    auto own = platform::x11::windowsOfProcess(display, fixture->pid());
    if (!own.empty()) frame = platform::x11::frameOf(display, own.front());
    std::this_thread::sleep_for(50ms);
  }
  XCloseDisplay(display);
  ASSERT_TRUE(frame.has_value());
  // With a frame of 1 on the left and 20 on top, a button reported at 160, 90 is clicked at 161,
  // 110.
  int x = buttonX + frame->left, y = buttonY + frame->top;
  EXPECT_EQ(AXActionPerformer::click(x, y, fixture->pid(), "left", 1, {}), std::nullopt);
  EXPECT_EQ(await("pressed"), "pressed");
}

TEST_F(X11InputTest, WindowsAreListedMovedAndResized) {
  auto rows = AXActionPerformer::listWindows(fixture->pid());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["title"], "Vexa Input Fixture");

  EXPECT_EQ(AXActionPerformer::setWindowFrame(fixture->pid(), 50, 60, 500, 400), std::nullopt);
  json frame;
  // The window manager applies the new frame in its own time, so poll for about 3 s. If it never
  // matches, the last frame seen is compared below and shows up in the failure.
  for (int i = 0; i < 60; ++i) {
    frame = AXActionPerformer::listWindows(fixture->pid())[0];
    if (frame["x"] == 50 && frame["y"] == 60 && frame["width"] == 500 && frame["height"] == 400) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(frame, json({{"index", 0}, {"title", "Vexa Input Fixture"}, {"x", 50}, {"y", 60}, {"width", 500},
                         {"height", 400}}));
}

// The sleep process has a pid but no window, so typeText must answer with an error that names the
// pid.
TEST_F(X11InputTest, InputIsRefusedWithoutAWindowToFocus) {
  auto windowless = base::Subprocess::start({"sleep", "30"}, {.pipeStdin = false, .pipeStdout = false});
  ASSERT_TRUE(windowless.ok());
  auto error = AXActionPerformer::typeText("secret", windowless->pid());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "no window of pid " + std::to_string(windowless->pid()) + " to send input to");
  windowless->terminate();
}

// Two separate clipboard objects make the text travel through the X server instead of coming back
// from the writer's own memory.
TEST_F(X11InputTest, ClipboardRoundTripsThroughTheSelection) {
  auto writer = std::make_shared<platform::X11Clipboard>();
  auto reader = std::make_shared<platform::X11Clipboard>();
  {
    // Only the installation ends with this scope. The writer itself must live on, because an X
    // selection is served by its owner when someone asks for it.
    platform::ScopedBackend<platform::Clipboard> installed(writer);
    EXPECT_EQ(AXActionPerformer::setClipboard("héllo ☃"), std::nullopt);
  }
  platform::ScopedBackend<platform::Clipboard> installed(reader);
  EXPECT_EQ(AXActionPerformer::getClipboard().value(), "héllo ☃");
  // Once the writer has cleared the clipboard, reading still succeeds and gives an empty text.
  writer->clear();
  EXPECT_EQ(AXActionPerformer::getClipboard().value(), "");
}

}  // namespace
}  // namespace vexa
