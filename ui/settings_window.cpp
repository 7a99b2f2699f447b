/*
 * Builds the settings window on demand and hands it between two owners. While it is open `window_`
 * holds it, so show() only brings it forward; closing it goes from the panel's closeEvent to
 * windowWillClose(), which moves it to `closed_`. The next show() destroys that one before
 * building a new panel, header and voice view.
 */
#include "ui/settings_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "ui/vexa_design.h"
#include "ui/voice_config_view.h"

namespace vexa {
namespace {

// The window itself: the design's background, a drag on any empty part
// moves it, and its close reaches the owner.
class SettingsPanel : public QWidget {
 public:
  explicit SettingsPanel(SettingsWindow& owner)
      : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint),
        owner_(owner) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), VexaUI::background()); }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
  }

  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    owner_.windowWillClose();
  }

 private:
  SettingsWindow& owner_;
};

void centre(QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect available = screen->availableGeometry();
  // For a 1920 x 1080 area at the origin, QRect's centre is (959, 539), which puts the 580 x 740
  // window at (669, 169).
  window.move(available.center() - QPoint(window.width() / 2, window.height() / 2));
}

void bringToFront(QWidget& window) {
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace

SettingsWindow::SettingsWindow(VoiceSettingsSpeech speech) : speech_(speech) {}

void SettingsWindow::show() {
  if (window_) {
    bringToFront(*window_);
    return;
  }
  closed_.reset();

  auto window = std::make_unique<SettingsPanel>(*this);
  window->setWindowTitle("Settings");
  window->setFixedSize(kWidth, kHeight);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, Qt::black);
  window->setPalette(palette);

  // release() is balanced by setParent(): the panel then deletes the label with its other
  // children.
  auto* brand = VexaType::wrappingLabel(VexaType::eyebrow("Vexa", VexaUI::textSecondary()), kContentWidth).release();
  brand->setParent(window.get());
  auto* title =
      VexaType::wrappingLabel(VexaType::eyebrow("Settings \u00B7 Voice", VexaUI::textFaint()), kContentWidth,
                              Qt::AlignRight)
          .release();
  title->setParent(window.get());
  auto* view = new VoiceConfigView(speech_, window.get());
  voiceView_ = view;

  brand->setGeometry(QRect(QPoint(kMargin, 24), brand->sizeHint()));
  QSize titleSize = title->sizeHint();
  title->setGeometry(kWidth - kMargin - titleSize.width(), brand->y() + (brand->height() - titleSize.height()) / 2,
                     titleSize.width(), titleSize.height());
  // QRect::bottom() is the last row inside, hence the + 1 before the gap of 22. A brand 16 high
  // ends at row 39, so the view starts at 62 and may take at most 740 - 22 - 62 = 656.
  int viewTop = brand->geometry().bottom() + 1 + 22;
  int viewHeight = std::min(view->heightForWidth(kContentWidth), kHeight - 22 - viewTop);
  view->setGeometry(kMargin, viewTop, kContentWidth, viewHeight);

  centre(*window);
  window_ = std::move(window);
  bringToFront(*window_);
}

VoiceConfigView* SettingsWindow::voiceView() const { return voiceView_; }

void SettingsWindow::windowWillClose() {
  if (voiceView_) voiceView_->stopVisualizer();
  // Moved, not deleted: this runs inside the panel's own closeEvent, which must still return
  // through the object.
  closed_ = std::move(window_);
}

}  // namespace vexa
