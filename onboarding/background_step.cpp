/*
 * Fills two onboarding pages, one holding the voice view and the other a grid of gradient cards
 * above a permission row. Each build creates the widgets and hands the page an arrange callback
 * that places them and returns the height they take. A pressed card reports its id through
 * onSelect, and the step stores it as the default and marks the cards anew. A timer started in
 * build rechecks the Screen Recording grant every second, so the row follows a change made outside
 * the page.
 */
#include "onboarding/background_step.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "base/concurrent_pool.h"
#include "base/main_queue.h"
#include "onboarding/permissions_step.h"
#include "ui/voice_config_view.h"

namespace vexa {
namespace {

QColor colour(const RGBColor& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)); }

StyledText swatchName(const std::string& name, bool selected) {
  return VexaType::body(QString::fromStdString(name), 11.5, selected ? QFont::DemiBold : QFont::Normal,
                        selected ? VexaUI::textPrimary() : VexaUI::textSecondary());
}

}  // namespace

VoiceStep::VoiceStep(VoiceSettingsSpeech speech) : OnboardingStep("Next \u2014 Background", true), speech_(speech) {
  // build is virtual and a base constructor cannot reach this override, so the step calls it
  // itself, once speech_ is set.
  build();
}

std::optional<StyledText> VoiceStep::headline() const { return VexaType::headline("Pick a voice.", 34); }

std::optional<StyledText> VoiceStep::dek() const {
  return VexaType::body("For narrated demo recordings. Optional \u2014 you can change this anytime in Settings.", 13,
                        QFont::Normal, VexaUI::textSecondary());
}

void VoiceStep::build() {
  PageView* page = view();
  voiceView_ = new VoiceConfigView(speech_, page);
  page->arrange = [this](int width) {
    // A view whose height depends on its width is asked for the height at this width; otherwise
    // its size hint decides.
    int height = voiceView_->hasHeightForWidth() ? voiceView_->heightForWidth(width) : voiceView_->sizeHint().height();
    voiceView_->setGeometry(0, 0, width, height);
    return height;
  };
}

BackgroundSwatch::BackgroundSwatch(const BackgroundPreset& preset, QWidget* parent)
    : QWidget(parent),
      preset_(preset),
      nameLabel_(new VexaType::WrappingLabel(swatchName(preset.name, false), Qt::AlignLeft, 180, this)) {
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QString::fromStdString(preset.name));
}

void BackgroundSwatch::setSelected(bool selected) {
  selected_ = selected;
  // The name is built anew because selection changes both its weight and its colour; the update
  // that follows repaints the border.
  nameLabel_->setText(swatchName(preset_.name, selected));
  update();
}

// The direction runs through the card's centre along the angle, y upward as
// the angle counts it, so it is turned over for the widget's y downward.
QPointF BackgroundSwatch::gradientStart() const {
  // The angle is in radians. At 0 the line runs from (0, 36) to (width, 36), left to right; at a
  // quarter turn it runs from the bottom, y = 72, to the top, y = 0.
  double a = preset_.angle;
  return {(0.5 - std::cos(a) / 2) * width(), (1 - (0.5 - std::sin(a) / 2)) * kCardHeight};
}

QPointF BackgroundSwatch::gradientEnd() const {
  // The start point mirrored through the card's centre; the two formulas differ only in the sign
  // of the half steps and must change together.
  double a = preset_.angle;
  return {(0.5 + std::cos(a) / 2) * width(), (1 - (0.5 + std::sin(a) / 2)) * kCardHeight};
}

int BackgroundSwatch::heightForWidth(int width) const {
  // Measures the name at the width resizeEvent gives it, 2 less than the card because it starts 2
  // in. If the two differed, the name could wrap to more lines than the height allows for.
  return kCardHeight + kNameGap + nameLabel_->heightForWidth(width - 2);
}

void BackgroundSwatch::resizeEvent(QResizeEvent*) {
  nameLabel_->setGeometry(2, kCardHeight + kNameGap, width() - 2, nameLabel_->heightForWidth(width() - 2));
}

void BackgroundSwatch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Only the top kCardHeight pixels are painted; the rest of the widget belongs to the name.
  QRectF card(0, 0, width(), kCardHeight);
  QPainterPath shape;
  shape.addRoundedRect(card, VexaUI::cardRadius, VexaUI::cardRadius);
  QLinearGradient gradient(gradientStart(), gradientEnd());
  gradient.setColorAt(0, colour(preset_.color0));
  gradient.setColorAt(1, colour(preset_.color1));
  painter.fillPath(shape, gradient);
  qreal borderWidth = selected_ ? 2 : 1;
  painter.setPen(QPen(selected_ ? VexaUI::success() : VexaUI::border(), borderWidth));
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so the path moves in by half the border to keep the line inside
  // the card: 1 for the selected border of 2, 0.5 for the plain one. The corner radius shrinks by
  // the same amount to stay concentric with the fill.
  qreal inset = borderWidth / 2;
  painter.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), VexaUI::cardRadius - inset,
                          VexaUI::cardRadius - inset);
}

void BackgroundSwatch::mouseReleaseEvent(QMouseEvent* event) {
  // The pick is made on release and only inside the widget, so dragging off before letting go
  // cancels it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSelect)
    onSelect(preset_.id);
}

BackgroundStep::BackgroundStep()
    : OnboardingStep("Finish", true), selectedID_(BackgroundPresets::defaultPresetID()) {
  // Runs after selectedID_ is set, as build compares each preset with it to mark the current
  // default.
  build();
}

std::optional<StyledText> BackgroundStep::headline() const {
  return VexaType::headline("Pick a demo background.", 34);
}

std::optional<StyledText> BackgroundStep::dek() const {
  return VexaType::body("Applied to narrated demos and rendered recordings. Change anytime in Settings.", 13,
                        QFont::Normal, VexaUI::textSecondary());
}

void BackgroundStep::build() {
  PageView* page = view();
  for (const auto& preset : BackgroundPresets::all()) {
    auto* swatch = new BackgroundSwatch(preset, page);
    swatch->onSelect = [step = QPointer<BackgroundStep>(this)](const std::string& id) {
      if (step) step->selectPreset(id);
    };
    swatch->setSelected(preset.id == selectedID_);
    swatches_.push_back(swatch);
  }
  screenRecordRow_ =
      new PermissionRow("Screen Recording", "Capture narrated demos.", page);
  screenRecordRow_->setOnTap(weakly(&BackgroundStep::requestScreenRecording));
  page->arrange = [this](int width) { return arrange(width); };
  // Sets the row at once; the first timer tick comes only a second later.
  refreshScreenRecording();
  screenRecordTimer_ = new QTimer(this);
  screenRecordTimer_->setInterval(1000);
  connect(screenRecordTimer_, &QTimer::timeout, this, [this] { refreshScreenRecording(); });
  screenRecordTimer_->start();
}

int BackgroundStep::arrange(int) {
  // The width passed in is not used: the columns share kPageWidth less the two gaps between them.
  const qreal cell = (kPageWidth - (kColumns - 1) * kSpacing) / qreal(kColumns);
  int y = 0;
  for (size_t i = 0; i < swatches_.size(); i += kColumns) {
    int rowHeight = 0;
    for (size_t j = i; j < std::min(swatches_.size(), i + kColumns); ++j) {
      int x = int(std::lround((j - i) * (cell + kSpacing)));
      // Both edges are rounded and the width is their difference, so rounding never adds up across
      // a row. On a page 552 wide a cell is 174.67: the cards start at 0, 189 and 377 and are 175,
      // 174 and 175 wide, the last ending exactly at 552.
      int w = int(std::lround((j - i) * (cell + kSpacing) + cell)) - x;
      int h = swatches_[j]->heightForWidth(w);
      swatches_[j]->setGeometry(x, y, w, h);
      // Names may wrap to different heights, so the tallest card decides where the next row
      // starts.
      rowHeight = std::max(rowHeight, h);
    }
    y += rowHeight + kSpacing;
  }
  // Takes back the gap added after the last row, leaving kRowGap alone above the permission row.
  // With no cards y is still 0 and there is nothing to take back.
  if (!swatches_.empty()) y -= kSpacing;
  screenRecordRow_->setGeometry(0, y + kRowGap, kPageWidth, RowCard::kHeight);
  return y + kRowGap + RowCard::kHeight;
}

void BackgroundStep::selectPreset(const std::string& id) {
  selectedID_ = id;
  // Stored at the moment of the pick, without waiting for the page's Finish button.
  BackgroundPresets::setDefaultPresetID(id);
  // Goes through every card, which also clears the one selected before.
  for (auto* swatch : swatches_) swatch->setSelected(swatch->presetID() == id);
}

void BackgroundStep::refreshScreenRecording() {
  if (screenRecordRow_) screenRecordRow_->setGranted(PermissionsStep::screenRecordingGranted());
}

void BackgroundStep::requestScreenRecording() {
  // There is no system request to wait for here: the check runs off the main
  // thread as the request would, then the page looks again.
  base::postConcurrent(base::Priority::utility, [step = QPointer<BackgroundStep>(this)] {
    // Widgets may only be touched on the main thread, so the work goes back there. The page can be
    // gone by then, which is why the pointer is tested inside the posted call.
    base::MainQueue::post([step] {
      if (!step) return;
      step->refreshScreenRecording();
      // The settings open only if the grant is still absent; when it is already there, refreshing
      // the row is enough.
      if (!PermissionsStep::screenRecordingGranted()) PermissionsStep::openSettings(kScreenRecordingPane);
    });
  });
}

}  // namespace vexa
