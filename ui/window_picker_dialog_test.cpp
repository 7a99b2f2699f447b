/*
 * Checks which windows the picker offers and in what order, how the dialog looks, and which
 * callback each way of ending it brings. A fixed set of four windows feeds the tests: through
 * offered() in the first two, and through an installed fake screen in the third, because
 * QtWindowPicker fetches the list itself. The third test runs one picker through four rounds and
 * records the callbacks as text, so one that is missing, extra or out of order changes the final
 * comparison.
 */
#include "ui/window_picker_dialog.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "base/test_paths.h"
#include "platform/platform.h"
#include "tests/support/screenshot_harness.h"

namespace vexa {
namespace {

// The application's name doubles as its id, so a test excludes an application by the name its row
// shows.
platform::ShareableWindow window(std::uint32_t id, const std::string& app, const std::string& title, bool onScreen) {
  return {id, {0, 0, 400, 300}, title, onScreen, platform::ShareableApplication{100 + static_cast<pid_t>(id), app, app}};
}

// Window 1 is off screen yet comes first, so the on-screen-first rule has to move it: 1, 2, 3, 4
// becomes 2, 3, 4, 1. Window 4 has neither a title nor an application, so no exclusion list can
// match it.
platform::ShareableContent fixtureContent() {
  return {{window(1, "Text Editor", "notes.txt", false), window(2, "Fixture Form", "Fixture Form", true),
           window(3, "Chromium", "Example Domain", true),
           {4, {0, 0, 10, 10}, std::nullopt, true, std::nullopt}},
          {{0, {0, 0, 1280, 720}}}};
}

// Lists the fixture's windows, or fails to.
class ListedScreen : public platform::ScreenCapture {
 public:
  bool captureAllowed() override { return true; }
  Result<platform::PixelRect> displayRect() override { return platform::PixelRect{0, 0, 1280, 720}; }
  Result<std::unique_ptr<platform::FrameSource>> openFrames(const platform::PixelRect&, bool) override {
    return Error{"not here"};
  }
  Result<std::unique_ptr<platform::FrameSource>> openWindowFrames(std::uint32_t, int, int, bool) override {
    return Error{"not here"};
  }
  Result<platform::ShareableContent> shareableContent() override {
    if (fail) return Error{"cannot open the X display :99"};
    return fixtureContent();
  }
  Result<platform::CapturedImage> captureWindow(std::uint32_t) override { return Error{"not here"}; }
  Result<platform::CapturedImage> captureScreen(const platform::PixelRect&) override { return Error{"not here"}; }

  // Read at each call of shareableContent, so a test can turn a working screen into a failing one
  // between two rounds.
  bool fail = false;
};

std::vector<std::uint32_t> ids(const std::vector<platform::ShareableWindow>& windows) {
  std::vector<std::uint32_t> out;
  for (const auto& w : windows) out.push_back(w.windowID);
  return out;
}

TEST(WindowPickerDialogTest, OffersOnScreenWindowsFirstAndLeavesExcludedApplicationsOut) {
  struct Case {
    std::vector<std::string> excluded;
    std::vector<std::uint32_t> offered;
  };
  for (const auto& c : {Case{{}, {2, 3, 4, 1}}, Case{{"Chromium", "Text Editor"}, {2, 4}},
                        Case{{"Fixture Form"}, {3, 4, 1}}}) {
    EXPECT_EQ(ids(WindowPickerDialog::offered(fixtureContent(), c.excluded)), c.offered);
  }
}

TEST(WindowPickerDialogTest, LooksLikeItsReference) {
  screens::offscreenApplication();
  WindowPickerDialog dialog(WindowPickerDialog::offered(fixtureContent(), {}));
  EXPECT_EQ(dialog.windowTitle(), "Choose a window to share");
  ASSERT_EQ(dialog.list()->count(), 4);
  EXPECT_EQ(dialog.list()->item(0)->text(), "Fixture Form \u2014 Fixture Form");
  EXPECT_EQ(dialog.list()->item(3)->text(), "Text Editor \u2014 notes.txt");
  EXPECT_EQ(dialog.list()->currentRow(), 0);
  EXPECT_TRUE(dialog.shareButton()->isDefault());
  EXPECT_TRUE(screens::matchesReference(dialog, "window-picker", vexa::testing::testDataDir() + "/screens"));
}

TEST(WindowPickerDialogTest, ReturnPicksTheSelectedRowAndClosingCancels) {
  screens::offscreenApplication();
  auto screen = std::make_shared<ListedScreen>();
  platform::ScopedBackend<platform::ScreenCapture> installed{screen};
  QtWindowPicker picker;
  std::vector<std::string> events;
  // Each ending is delivered while the dialog still shows: whoever sees it
  // gone finds the ending known.
  auto shown = [&] { return picker.dialog() && picker.dialog()->isVisible() ? "" : " after it hid"; };
  // The suffix from shown() is empty only while the dialog is visible, so a late delivery would
  // read "picked 3 after it hid" and fail the comparison at the end.
  platform::WindowPicker::Callbacks callbacks{
      [&](const platform::ShareableWindow& w) { events.push_back("picked " + std::to_string(w.windowID) + shown()); },
      [&] { events.push_back(std::string("cancelled") + shown()); },
      [&](const std::string& description) { events.push_back("failed: " + description); }};

  picker.present({}, callbacks);
  ASSERT_NE(picker.dialog(), nullptr);
  EXPECT_TRUE(picker.dialog()->isVisible());
  // Row 0, selected at the start, holds window 2; Down moves to row 1, window 3. The arrow key
  // goes to the list, which owns the selection, and Return goes to the dialog, whose default
  // button is the share button.
  QTest::keyClick(picker.dialog()->list(), Qt::Key_Down);
  QTest::keyClick(picker.dialog(), Qt::Key_Return);
  picker.dismiss();  // as the recorder does after the pick: nothing more comes

  picker.present({"Chromium"}, callbacks);
  ASSERT_NE(picker.dialog(), nullptr);
  QTest::keyClick(picker.dialog(), Qt::Key_Escape);

  picker.present({}, callbacks);
  picker.dismiss();  // dismissed before anyone chose: silent

  screen->fail = true;
  picker.present({}, callbacks);
  EXPECT_EQ(picker.dialog(), nullptr);

  // Four rounds leave three entries: the round dismissed before a choice adds none.
  EXPECT_EQ(events, (std::vector<std::string>{"picked 3", "cancelled", "failed: cannot open the X display :99"}));
}

}  // namespace
}  // namespace vexa
