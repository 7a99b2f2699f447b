// One window that holds every control of the design system in each of its
// states, so that one image shows the whole look.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

#include "base/test_paths.h"
#include "tests/support/screenshot_harness.h"
#include "ui/key_field_box.h"
#include "ui/provider_switcher.h"
#include "ui/vexa_audio_visualizer.h"
#include "ui/vexa_button.h"
#include "ui/vexa_design.h"
#include "ui/vexa_hairline.h"
#include "ui/vexa_link_label.h"

namespace vexa {
namespace {

// Makes a widget look hovered without moving the real pointer. sendEvent delivers before it
// returns, so the event can live on the stack.
void enter(QWidget& widget) {
  QEnterEvent event(QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)), widget.mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(&widget, &event);
}

// release() gives up ownership of the label, so the caller must put it into a layout whose widget
// then owns it.
QWidget* caption(const QString& text) {
  return VexaType::wrappingLabel(VexaType::eyebrow(text, VexaUI::textFaint()), 600).release();
}

QHBoxLayout* row(QVBoxLayout* column, int spacing = 10) {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(spacing);
  column->addLayout(layout);
  return layout;
}

TEST(DesignGalleryTest, EveryControlInEachStateMatchesTheReference) {
  screens::offscreenApplication();
  auto* gallery = new QWidget;
  gallery->setFixedWidth(600);
  auto* column = new QVBoxLayout(gallery);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(12);

  column->addWidget(caption("Buttons: rest, hovered, pressed, disabled"));
  // A button and the state to put it in once the window is shown, numbered like the titles: 0
  // rest, 1 hovered, 2 pressed, 3 disabled.
  struct Pending {
    VexaButton* button;
    int state;
  };
  std::vector<Pending> buttons;
  for (auto style : {VexaButton::Style::primary, VexaButton::Style::ghost}) {
    auto* buttonRow = row(column);
    const char* titles[] = {"Continue", "Hovered", "Pressed", "Disabled"};
    for (int state = 0; state < 4; ++state) {
      auto* button = new VexaButton(titles[state], style, 120, 36);
      buttonRow->addWidget(button);
      buttons.push_back({button, state});
    }
    buttonRow->addStretch();
  }

  column->addWidget(caption("Links: rest, hovered"));
  auto* links = row(column, 24);
  auto* restingLink = new VexaLinkLabel("Open System Settings", [] {});
  auto* hoveredLink = new VexaLinkLabel("Show the install message", [] {});
  links->addWidget(restingLink);
  links->addWidget(hoveredLink);
  links->addStretch();

  column->addWidget(new VexaHairline);

  column->addWidget(caption("Provider switcher and level meter"));
  auto* voice = row(column, 16);
  auto* switcher = new ProviderSwitcher({"ElevenLabs", "OpenAI", "Deepgram"});
  switcher->setFixedWidth(420);
  auto* meter = new VexaAudioVisualizer;
  const qreal draws[] = {6, 18, 11, 15, 4};
  int next = 0;
  // Fixed draws make the bars the same in each run; the sixth draw is 6 again. The function refers
  // to locals of this test, so the meter must not draw after they are gone.
  meter->setDraw([&](qreal, qreal) { return draws[next++ % 5]; });
  voice->addWidget(switcher);
  voice->addWidget(meter, 0, Qt::AlignVCenter);
  voice->addStretch();

  column->addWidget(caption("Key box: normal, focused"));
  auto* keys = row(column);
  auto* emptyKey = new KeyFieldBox;
  emptyKey->setPlaceholder("sk-proj-…");
  auto* focusedKey = new KeyFieldBox;
  focusedKey->field()->setText("sk-proj-4f8a21c9e0");
  keys->addWidget(emptyKey);
  keys->addWidget(focusedKey);

  column->addWidget(new VexaHairline);
  column->addWidget(caption("Text styles"));
  const StyledText styles[] = {
      VexaType::headline("Give Vexa the keys", 28),
      VexaType::body("Vexa reads the screen and drives the desktop for your coding agents, and it asks "
                     "before it records anything.",
                     13),
      VexaType::eyebrow("Step 3 of 6 · straße", VexaUI::success()),
      VexaType::mono("vexa-bridge --token 3f9c…a21e", VexaUI::textTertiary()),
      VexaType::monoParagraph("claude mcp add vexa \\\n  http://127.0.0.1:19820/mcp", VexaUI::warning(), 11),
  };
  // 576 is the gallery's width of 600 less its left and right margins of 12.
  for (const auto& style : styles) column->addWidget(VexaType::wrappingLabel(style, 576).release());

  auto host = screens::onBackground(gallery, 0);
  host->show();
  // Delivers the pending layout requests now, so that the controls have their places before events
  // with positions are sent to them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (auto [button, state] : buttons) {
    // The states build on one another: buttons 1 to 3 are all entered, then 2 is pressed and never
    // released, and 3 is disabled while hovered.
    if (state >= 1) enter(*button);
    if (state == 2) QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
    if (state == 3) button->setButtonEnabled(false);
  }
  enter(*hoveredLink);
  enter(*switcher->segments()[2]);
  host->activateWindow();
  // A field gets its focus event only in an active window, and without that event the box would
  // not take its focused look.
  ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
  focusedKey->field()->setFocus(Qt::MouseFocusReason);
  // setText leaves the cursor at the end; the image has it at the start.
  focusedKey->field()->setCursorPosition(0);
  // Mid-run: faded in, the first targets drawn, the bars on their way.
  meter->start();
  // With the timer stopped only the eight ticks below move the meter, so the frame does not depend
  // on how long the test takes.
  meter->timer()->stop();
  for (int step = 0; step < 8; ++step) meter->tick();

  EXPECT_TRUE(screens::matchesReference(*host, "design-gallery", vexa::testing::testDataDir() + "/screens"));
  meter->stop();
}

}  // namespace
}  // namespace vexa
