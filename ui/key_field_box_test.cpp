/*
 * Moves real keyboard focus between two key boxes and a plain line edit, and checks that each
 * box's look follows its own field only. The colour checks read the value a box is settling to, so
 * they hold at once and need no wait for the 180 ms change. Further tests check the masked field's
 * own look and compare a resting and a focused box with a stored image.
 */
#include "ui/key_field_box.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "base/test_paths.h"
#include "tests/support/screenshot_harness.h"
#include "ui/vexa_design.h"

namespace vexa {
namespace {

// Qt hands keyboard focus only to a widget in the active window, so the window is shown and
// activated first. A failed ASSERT leaves just this helper; the calling test runs on.
void focus(QWidget* widget) {
  QWidget* window = widget->window();
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  widget->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(widget->hasFocus());
}

// Fill and border have to switch together; a box with only one of them changed fails here.
void expectFocused(const KeyFieldBox& box, bool focused) {
  EXPECT_EQ(box.fill(), focused ? VexaUI::surfaceRaised() : VexaUI::surface());
  EXPECT_EQ(box.borderColour(), focused ? VexaUI::borderStrong() : VexaUI::border());
}

TEST(KeyFieldBoxTest, TheFocusLookFollowsOnlyItsOwnFieldsEditing) {
  screens::offscreenApplication();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* box = new KeyFieldBox;
  auto* otherBox = new KeyFieldBox;
  auto* plain = new QLineEdit;
  layout->addWidget(box);
  layout->addWidget(otherBox);
  layout->addWidget(plain);
  window.resize(400, 200);

  focus(plain);
  expectFocused(*box, false);
  focus(box->field());
  expectFocused(*box, true);
  // One entry each for fill and border, both started by the focus that has just arrived.
  EXPECT_EQ(screens::runningAnimations(*box), (std::vector<int>{180, 180}));
  expectFocused(*otherBox, false);
  // Focus goes straight from one box to the other, so a single step has to end one look and begin
  // the other.
  focus(otherBox->field());
  expectFocused(*box, false);
  expectFocused(*otherBox, true);
  focus(plain);
  expectFocused(*otherBox, false);
  EXPECT_EQ(box->height(), 50);
}

TEST(KeyFieldBoxTest, TheFieldIsMaskedFramelessAndDrawsNoBackground) {
  screens::offscreenApplication();
  KeyFieldBox box;
  VexaSecureField* field = box.field();
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(field->hasFrame());
  EXPECT_EQ(field->font().family(), VexaType::kMonospacedFamily);
  EXPECT_DOUBLE_EQ(VexaType::points(field->font()), 12);
  EXPECT_EQ(field->font().weight(), QFont::Normal);
  EXPECT_EQ(field->palette().color(QPalette::Text), VexaUI::textPrimary());
  EXPECT_EQ(field->palette().color(QPalette::Base).alpha(), 0);
  box.setPlaceholder("sk-…");
  EXPECT_EQ(field->placeholderText(), "sk-…");
  EXPECT_EQ(field->palette().color(QPalette::PlaceholderText), VexaUI::textFaint());
  // In password mode displayText() gives the mask characters, not the text, so the two must
  // differ.
  field->setText("sk-secret");
  EXPECT_NE(field->displayText(), "sk-secret");

  // Made without a box, to show that the masking comes from the field's own constructor.
  VexaSecureField loose;
  EXPECT_EQ(loose.echoMode(), QLineEdit::Password) << "every way of making one takes the look";
}

TEST(KeyFieldBoxTest, TheBoxNormalAndFocusedWithAMaskedKeyMatchTheirReference) {
  screens::offscreenApplication();
  auto* column = new QWidget;
  column->setFixedWidth(360);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* empty = new KeyFieldBox;
  empty->setPlaceholder("sk-proj-…");
  auto* focused = new KeyFieldBox;
  focused->field()->setText("sk-proj-4f8a21c9e0");
  layout->addWidget(empty);
  layout->addWidget(focused);
  auto host = screens::onBackground(column);
  focus(focused->field());
  // setText leaves the cursor at the end; the reference shows it at the front.
  focused->field()->setCursorPosition(0);
  EXPECT_TRUE(screens::matchesReference(*host, "key-field-box", vexa::testing::testDataDir() + "/screens"));
}

}  // namespace
}  // namespace vexa
