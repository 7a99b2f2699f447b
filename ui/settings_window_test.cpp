/*
 * Drives the settings window through its fields and buttons, then checks its geometry, its
 * lifetime and its look. The fixture builds a SettingsWindow on the base fixture's speech object,
 * and each test calls show() before it reaches for window() or view(). Speech runs are scripted: a
 * test presses the button, waits until the provider is speaking, answers for it and drains events
 * until the view reacts. The picture tests bring the view into one state and compare the whole
 * window with a stored reference.
 */
#include "ui/settings_window.h"

#include <gtest/gtest.h>

#include "base/test_paths.h"
#include "ui/key_field_box.h"
#include "ui/provider_switcher.h"
#include "ui/vexa_audio_visualizer.h"
#include "ui/vexa_button.h"
#include "ui/voice_config_view.h"
#include "ui/voice_test_support.h"

namespace vexa {
namespace {

class SettingsWindowTest : public testing::VoiceViewTest {
 protected:
  void SetUp() override {
    VoiceViewTest::SetUp();
    settingsWindow = std::make_unique<SettingsWindow>(speech());
  }
  void TearDown() override {
    // A test may have closed the window itself, and then window() is null. An open one is closed
    // before the base fixture that supplied its speech object is torn down.
    if (auto* window = settings().window()) window->close();
    VoiceViewTest::TearDown();
  }
  SettingsWindow& settings() { return *settingsWindow; }
  QWidget* window() { return settings().window(); }
  VoiceConfigView* view() { return settings().voiceView(); }

  std::vector<VexaType::WrappingLabel*> header() {
    std::vector<VexaType::WrappingLabel*> labels;
    // Direct children only, so labels nested in the voice view stay out. They come in the order of
    // the child list, which is what lets a test take index 0 for the name and 1 for the section
    // title.
    for (auto* child : window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (auto* label = dynamic_cast<VexaType::WrappingLabel*>(child)) labels.push_back(label);
    return labels;
  }
  bool matches(const char* name) {
    // Where the focus lands on activation is the platform's choice.
    if (auto* focused = QApplication::focusWidget()) focused->clearFocus();
    return screens::matchesReference(*window(), name, vexa::testing::testDataDir() + "/screens");
  }

  std::unique_ptr<SettingsWindow> settingsWindow;
};

TEST_F(SettingsWindowTest, ShowTwiceGivesOneFloatingFixedWindow) {
  settings().show();
  QWidget* first = window();
  VoiceConfigView* firstView = view();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), "Settings");
  EXPECT_EQ(first->size(), QSize(580, 740));
  // Equal limits make the window fixed: no other size is left to drag it to.
  EXPECT_EQ(first->minimumSize(), first->maximumSize());
  auto flags = first->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(first->isVisible());

  auto labels = header();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0]->text().text, "VEXA");
  EXPECT_EQ(labels[1]->text().text, QString::fromUtf8("SETTINGS \u00B7 VOICE"));
  EXPECT_EQ(labels[0]->x(), 36);
  EXPECT_EQ(labels[0]->y(), 24);
  // QRect::right() is x + width - 1, so the + 1 gives the true edge: 580 - 36 = 544. bottom()
  // needs the same correction below.
  EXPECT_EQ(labels[1]->geometry().right() + 1, 580 - 36);
  EXPECT_NEAR(labels[0]->geometry().center().y(), labels[1]->geometry().center().y(), 1);
  EXPECT_EQ(firstView->geometry().x(), 36);
  // The window's 580 less a margin of 36 on both sides.
  EXPECT_EQ(firstView->width(), 508);
  EXPECT_EQ(firstView->y(), labels[0]->geometry().bottom() + 1 + 22);
  EXPECT_LE(firstView->geometry().bottom() + 1, 740 - 22);
  EXPECT_EQ(firstView->height(), firstView->heightForWidth(508));

  // The unsaved text and the shifted position are markers: a second show() that rebuilt, reloaded
  // or recentred the window would lose one of them.
  firstView->keyBox()->field()->setText("unsaved-edit");
  first->move(first->pos() + QPoint(40, 30));
  QPoint moved = first->pos();
  settings().show();
  EXPECT_EQ(window(), first);
  EXPECT_EQ(view(), firstView);
  EXPECT_EQ(first->pos(), moved);
  EXPECT_EQ(firstView->keyBox()->field()->text(), "unsaved-edit");
}

TEST_F(SettingsWindowTest, ClosingStopsTheMeterAndReopeningReadsTheFileAgain) {
  settings().show();
  // A QPointer turns null when its object is deleted, so it can tell later whether the old view
  // still lives.
  QPointer<VoiceConfigView> closedView = view();
  closedView->keyBox()->field()->setText("sk_7");
  press(closedView->cloudTestBtn());
  ASSERT_TRUE(providers["elevenlabs"]->waitUntilSpeaking(1));
  ASSERT_NE(closedView->visualizer()->timer(), nullptr);

  window()->close();
  EXPECT_EQ(window(), nullptr);
  ASSERT_TRUE(closedView);
  EXPECT_EQ(closedView->visualizer()->timer(), nullptr);

  // The sentence plays on; its end still reaches the closed window's view.
  providers["elevenlabs"]->answer(std::nullopt);
  ASSERT_TRUE(drainUntil([&] { return closedView->cloudTestBtn()->isButtonEnabled(); }));
  EXPECT_EQ(closedView->statusLabel()->text(), "ElevenLabs voice works.");

  // The file changes while no window is open, so the provider and key checked below must come from
  // a fresh read on show().
  writeFile(R"({"tts_provider":"gemini","gemini_api_key":"AIza8"})");
  settings().show();
  ASSERT_NE(window(), nullptr);
  EXPECT_NE(view(), closedView.data());
  // The old view outlived close() but not the next show().
  EXPECT_FALSE(closedView);
  EXPECT_EQ(view()->cloudSwitcher()->selectedIndex(), 2);
  EXPECT_EQ(view()->keyBox()->field()->text(), "AIza8");
}

TEST_F(SettingsWindowTest, AFreshHomeMatchesItsReference) {
  settings().show();
  EXPECT_TRUE(matches("settings-window"));
}

TEST_F(SettingsWindowTest, ACloudProviderInUseMatchesItsReference) {
  settings().show();
  view()->cloudSwitcher()->select(1);
  view()->keyBox()->field()->setText("sk-proj-4f8a21c9e0b7");
  press(view()->cloudUseBtn());
  ASSERT_EQ(view()->statusLabel()->text(), "Using OpenAI.");
  EXPECT_TRUE(matches("settings-cloud-in-use"));
}

TEST_F(SettingsWindowTest, ADownloadUnderWayMatchesItsReference) {
  settings().show();
  press(view()->quarnDownloadBtn());
  send(QuarnDownloadState::downloading("qwen3-tts-0.6b.gguf", 150'000'000, 600'000'000));
  // 150,000,000 of 600,000,000 bytes is a quarter. Asserting it first keeps a wrong state from
  // showing up as a wrong picture.
  ASSERT_DOUBLE_EQ(view()->quarnProgressValue(), 0.25);
  EXPECT_TRUE(matches("settings-downloading"));
}

TEST_F(SettingsWindowTest, AFailedTestMatchesItsReference) {
  settings().show();
  view()->keyBox()->field()->setText("sk_wrong");
  press(view()->cloudTestBtn());
  ASSERT_TRUE(providers["elevenlabs"]->waitUntilSpeaking(1));
  // A text answer ends the run as a failure, where std::nullopt stands for success.
  providers["elevenlabs"]->answer("ElevenLabs HTTP 401: invalid_api_key");
  ASSERT_TRUE(drainUntil([&] { return view()->cloudTestBtn()->isButtonEnabled(); }));
  EXPECT_TRUE(matches("settings-test-failed"));
}

}  // namespace
}  // namespace vexa
