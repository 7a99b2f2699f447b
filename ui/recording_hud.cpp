/*
 * Shows a dark pill that floats above other windows during a recording, with a running clock, a
 * microphone toggle and a stop button. The public calls are posted to the main queue, where
 * showNow, applyMicOn and hideNow do the work; the widgets are built at the first show and kept
 * for later ones. Clicks leave through hooks_, and the resulting microphone state comes back
 * through setMicOn or show. The panel's place is stored as a bottom-left origin with y running up,
 * and is converted to and from Qt's downward coordinates whenever the panel is placed or moved.
 */
#include "ui/recording_hud.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QWindow>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "base/main_queue.h"
#include "base/user_defaults.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>

#include "platform/linux/x11_windows.h"

namespace vexa {
namespace {

// One dark palette: the HUD is a dark pill whatever the desktop's theme.
const QColor kSystemRed(0xFF, 0x3B, 0x30);

QColor withAlpha(QColor colour, qreal alpha) {
  colour.setAlphaF(float(alpha));
  return colour;
}

QColor white(qreal alpha) { return withAlpha(Qt::white, alpha); }

// Mixes each channel linearly and keeps the alpha of `from`. The stop button's hover colour, 18
// percent from the red (255, 59, 48) to white, comes to about (255, 94, 85).
QColor blended(const QColor& from, const QColor& to, qreal fraction) {
  return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * fraction),
                          float(from.greenF() + (to.greenF() - from.greenF()) * fraction),
                          float(from.blueF() + (to.blueF() - from.blueF()) * fraction), from.alphaF());
}

// The symbols at a 12-point size, centred in `box`; false for a name that
// has no drawing (the button then shows none).
bool drawSymbol(QPainter& painter, const std::string& name, const QRectF& box, const QColor& tint, bool bold) {
  // Every way out of this function has to restore the painter, including the one for unknown
  // names.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPointF c = box.center();
  if (name == "stop.fill") {
    qreal side = bold ? 11 : 10;
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(c.x() - side / 2, c.y() - side / 2, side, side), 2.5, 2.5);
  } else if (name == "mic.fill" || name == "mic.slash.fill") {
    qreal weight = bold ? 1.9 : 1.6;
    painter.setBrush(tint);
    painter.setPen(Qt::NoPen);
    // The capsule, the cradle around its lower half, the stem and the foot.
    painter.drawRoundedRect(QRectF(c.x() - 2.6, c.y() - 7, 5.2, 9), 2.6, 2.6);
    QPainterPath cradle;
    cradle.moveTo(c.x() - 4.6, c.y() - 1.5);
    cradle.cubicTo(c.x() - 4.6, c.y() + 3.6, c.x() + 4.6, c.y() + 3.6, c.x() + 4.6, c.y() - 1.5);
    // The cradle is an open curve; with a brush still set, drawPath would close and fill it.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(tint, weight, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(cradle);
    painter.drawLine(QPointF(c.x(), c.y() + 2.4), QPointF(c.x(), c.y() + 5.6));
    painter.drawLine(QPointF(c.x() - 2.6, c.y() + 6.2), QPointF(c.x() + 2.6, c.y() + 6.2));
    if (name == "mic.slash.fill") {
      painter.setPen(QPen(tint, weight, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(c.x() - 5.5, c.y() - 6.5), QPointF(c.x() + 5.5, c.y() + 6.5));
    }
  } else {
    painter.restore();
    return false;
  }
  painter.restore();
  return true;
}

// With a radius of half the side, such as 15 on a 30 by 30 button, the rounded rectangle becomes a
// circle.
void fillDisc(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawRoundedRect(bounds, radius, radius);
  painter.restore();
}

// The window: never takes the focus, dragged by its background, and tells
// the HUD where it went.
class ClickThroughPanel : public QWidget {
 public:
  explicit ClickThroughPanel(RecordingHUD& hud)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus),
        hud_(hud) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(int(RecordingHUD::kWidth), int(RecordingHUD::kHeight));
    setWindowTitle("Vexa recording");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF bounds = rect();
    QPainterPath pill;
    pill.addRoundedRect(bounds, 22, 22);
    painter.fillPath(pill, withAlpha(Qt::black, 0.55));
    painter.save();
    // Without the clip, the straight highlight line would stick out past the rounded corners.
    painter.setClipPath(pill);
    painter.fillRect(QRectF(0, 0, bounds.width(), 1), white(0.12));  // the top highlight
    painter.restore();
    painter.setPen(QPen(white(0.12), 0.5));
    painter.setBrush(Qt::NoBrush);
    // Moved in by half the pen's width, so the 0.5 line stays inside the window.
    painter.drawRoundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), 22, 22);
    // The stop button's red shadow (opacity 0.45, radius 6, one point down)
    // falls outside the button, so the panel draws it under the button.
    if (auto* stop = hud_.stopButton()) {
      QRectF disc = QRectF(stop->geometry()).translated(0, 1);
      QRadialGradient shadow(disc.center(), disc.width() / 2 + 6);
      // The button's edge as a fraction of the shadow's radius: 15 / (15 + 6), about 0.71 for a 30
      // pixel button. The colour holds up to there and fades to nothing over the last 6 pixels.
      qreal edge = (disc.width() / 2) / (disc.width() / 2 + 6);
      shadow.setColorAt(0, withAlpha(kSystemRed, 0.45));
      shadow.setColorAt(edge, withAlpha(kSystemRed, 0.45));
      shadow.setColorAt(1, withAlpha(kSystemRed, 0));
      painter.setPen(Qt::NoPen);
      painter.setBrush(shadow);
      painter.drawEllipse(disc.center(), disc.width() / 2 + 6, disc.height() / 2 + 6);
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // When the window system takes over the drag, dragOffset_ stays empty and mouseMoveEvent does
    // nothing. The offset below serves only where that request is refused.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    // Distance from the panel's corner to the pointer. With the panel at (100, 50) and a press at
    // (120, 60) it is (20, 10), so a pointer at (130, 60) moves the panel to (110, 50).
    dragOffset_ = event->globalPosition().toPoint() - pos();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (dragOffset_) move(event->globalPosition().toPoint() - *dragOffset_);
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragOffset_.reset(); }
  // Runs for moves by the program as well as by the user; panelDidMove tells them apart.
  void moveEvent(QMoveEvent*) override { hud_.panelDidMove(); }

 private:
  RecordingHUD& hud_;
  std::optional<QPoint> dragOffset_;
};

// The red dot with its glow; the pulse fades both, as it fades the layer.
class RecordingDot : public QWidget {
 public:
  static constexpr int kGlow = 6;
  explicit RecordingDot(QWidget* parent) : QWidget(parent) {
    // A press on the dot falls through to the panel and can start a drag.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPointF c = QRectF(rect()).center();
    QRadialGradient glow(c, 4 + kGlow);
    glow.setColorAt(0, withAlpha(kSystemRed, 0.7));
    // The stop at 0.4 is the edge of the dot: radius 4 of the glow's 10.
    glow.setColorAt(0.4, withAlpha(kSystemRed, 0.7 * 0.6));
    glow.setColorAt(1, withAlpha(kSystemRed, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(c, 4.0 + kGlow, 4.0 + kGlow);
    painter.setBrush(kSystemRed);
    painter.drawEllipse(c, 4.0, 4.0);
  }
};

// Core Animation's ease-in-ease-out curve.
QEasingCurve easeInEaseOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

// Asks the window manager to show the window on every desktop.
void stickToEveryDesktop(QWidget& window) {
  // The requests below are X11 ones and mean nothing on another Qt platform.
  if (QGuiApplication::platformName() != "xcb") return;
  Display* display = platform::x11::openDisplay();
  if (!display) return;
  auto id = static_cast<Window>(window.winId());
  long all = static_cast<long>(platform::x11::kAllDesktops);
  // The property records the wish on the window itself, while the two requests below ask the
  // window manager to act on a window that is already shown. Xlib expects 32-bit property data as
  // an array of long, hence the type of `all`.
  XChangeProperty(display, id, platform::x11::atom(display, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&all), 1);
  // _NET_WM_STATE: add (1) sticky.
  platform::x11::sendRequest(display, id, "_NET_WM_STATE",
                             {1, static_cast<long>(platform::x11::atom(display, "_NET_WM_STATE_STICKY")), 0, 1});
  // The closing 1 in both requests marks them as coming from an ordinary application.
  platform::x11::sendRequest(display, id, "_NET_WM_DESKTOP", {all, 1});
  // Closing also sends whatever is still queued on this connection.
  XCloseDisplay(display);
}

// Whole refers to the piece, not the number: all of its characters must be used up. "12.5" gives
// 12.5, while "12px" and " 12" give nothing.
std::optional<double> wholeNumber(const std::string& piece) {
  double value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::string shortestNumber(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // Keeps a decimal point in plain integers, so 940 is written as "940.0". Text with an exponent,
  // and "nan" or "inf", is left as it is.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// The left and top edges belong to the frame, the right and bottom ones do not, so a point on the
// border of two adjoining screens counts for one of them.
bool contains(const QRectF& frame, QPointF point) {
  return point.x() >= frame.left() && point.x() < frame.left() + frame.width() && point.y() >= frame.top() &&
         point.y() < frame.top() + frame.height();
}

// Qt's global coordinates run down from the primary screen's top; the
// stored origin runs up from its bottom.
qreal primaryBottom() {
  QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? primary->geometry().y() + primary->geometry().height() : 0;
}

}  // namespace

HUDButton::HUDButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

// Stores the flag and asks for a repaint; the subclasses read it while painting.
void HUDButton::setHover(bool hover) {
  isHover_ = hover;
  update();
}

void HUDButton::enterEvent(QEnterEvent*) { setHover(true); }
void HUDButton::leaveEvent(QEvent*) { setHover(false); }

HUDIconButton::HUDIconButton(QWidget* parent) : HUDButton(parent), activeBg(kSystemRed), idleTint(white(0.55)) {}

void HUDIconButton::setIconSymbol(const std::string& symbol) {
  iconSymbol_ = symbol;
  if (!symbol.empty()) setAccessibleName(QString::fromStdString(symbol));
  update();
}

void HUDIconButton::setActive(bool active) {
  isActive_ = active;
  update();
}

void HUDIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Active comes before hover, so a lit button looks the same under the pointer.
  QColor background = isActive_ ? activeBg : isHover() ? hoverBg : idleBg;
  fillDisc(painter, rect(), cornerRadius, background);
  if (!iconSymbol_.empty()) drawSymbol(painter, iconSymbol_, rect(), isActive_ ? activeTint : idleTint, false);
}

HUDPrimaryButton::HUDPrimaryButton(QWidget* parent) : HUDButton(parent), idleBg(kSystemRed), hoverBg(kSystemRed) {}

void HUDPrimaryButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillDisc(painter, rect(), cornerRadius, isHover() ? hoverBg : idleBg);
  if (!iconSymbol.empty()) {
    // iconSymbol is assigned directly, without a setter, so the accessible name is brought up to
    // date here.
    setAccessibleName(QString::fromStdString(iconSymbol));
    drawSymbol(painter, iconSymbol, rect(), foreground, true);
  }
}

void RecordingHUD::show(bool micOn) {
  // The posted call holds a bare `this`, so the HUD has to live until the queue has run it.
  base::MainQueue::post([this, micOn] { showNow(micOn); });
}

void RecordingHUD::setMicOn(bool on) {
  base::MainQueue::post([this, on] { applyMicOn(on); });
}

void RecordingHUD::hide() {
  base::MainQueue::post([this] { hideNow(); });
}

// Runs once, at the first show. panel_ is assigned at the very end, so panelDidMove ignores any
// move event that arrives while the widgets are being put together.
void RecordingHUD::build() {
  auto* panel = new ClickThroughPanel(*this);

  // The widgets stand where the frames put them, turned from a bottom-left
  // origin into Qt's top-left one (y becomes 44 − y − h).
  auto frame = [](qreal x, qreal y, qreal w, qreal h) {
    return QRect(int(x), int(kHeight - y - h), int(w), int(h));
  };

  dot_ = new RecordingDot(panel);
  // The 8 by 8 dot at (16, 18) lands at y = 44 - 18 - 8 = 18. Growing it by the glow of 6 on each
  // side gives a widget at (10, 12) of 20 by 20.
  dot_->setGeometry(frame(16, 18, 8, 8).adjusted(-RecordingDot::kGlow, -RecordingDot::kGlow, RecordingDot::kGlow,
                                                 RecordingDot::kGlow));
  dotOpacity_ = new QGraphicsOpacityEffect(dot_);
  dotOpacity_->setOpacity(1.0);
  dot_->setGraphicsEffect(dotOpacity_);

  timeLabel_ = new QLabel("00:00", panel);
  timeLabel_->setGeometry(frame(30, 13, 56, 18));
  QFont font("DejaVu Sans Mono");
  font.setPixelSize(14);
  font.setWeight(QFont::Medium);
  timeLabel_->setFont(font);
  timeLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette palette = timeLabel_->palette();
  palette.setColor(QPalette::WindowText, white(0.92));
  timeLabel_->setPalette(palette);
  // Lets the user drag the panel by its clock as well.
  timeLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);

  auto* separator = new QWidget(panel);
  separator->setGeometry(frame(100, 11, 1, 22));
  separator->setAutoFillBackground(true);
  QPalette separatorPalette = separator->palette();
  separatorPalette.setColor(QPalette::Window, white(0.3));
  separator->setPalette(separatorPalette);

  micButton_ = new HUDIconButton(panel);
  micButton_->setGeometry(frame(108, 7, 30, 30));
  micButton_->cornerRadius = 15;
  micButton_->idleBg = white(0.05);
  micButton_->hoverBg = white(0.14);
  micButton_->activeBg = withAlpha(kSystemRed, 0.95);
  micButton_->idleTint = white(0.75);
  micButton_->setIconSymbol("mic.slash.fill");
  micButton_->setToolTip(kMicToolTip);
  QObject::connect(micButton_, &QAbstractButton::clicked, [this] { micTapped(); });

  stopButton_ = new HUDPrimaryButton(panel);
  stopButton_->setGeometry(frame(144, 7, 30, 30));
  stopButton_->cornerRadius = 15;
  stopButton_->iconSymbol = "stop.fill";
  stopButton_->hoverBg = blended(kSystemRed, Qt::white, 0.18);
  stopButton_->setToolTip("Stop recording");
  QObject::connect(stopButton_, &QAbstractButton::clicked, [this] { stopTapped(); });

  panel_ = panel;
}

// A show while the panel is already visible starts the clock again from zero. The order matters:
// the widgets must exist before applyMicOn, the label and position are set before the window
// appears, and the desktop request follows show() because it addresses the window manager.
void RecordingHUD::showNow(bool micOn) {
  if (!panel_) build();
  startedAt_ = hooks_.now();
  applyMicOn(micOn);
  // Sets the label at once; otherwise the last recording's time would stand until the first timer
  // tick.
  tick();
  place();
  panel_->show();
  panel_->raise();
  stickToEveryDesktop(*panel_);

  // A second show replaces the pulse and the timer rather than adding one.
  delete pulse_;
  pulse_ = nullptr;
  auto* fadeOut = new QPropertyAnimation(dotOpacity_, "opacity");
  fadeOut->setStartValue(1.0);
  fadeOut->setEndValue(0.35);
  fadeOut->setDuration(900);
  fadeOut->setEasingCurve(easeInEaseOut());
  auto* fadeIn = new QPropertyAnimation(dotOpacity_, "opacity");
  fadeIn->setStartValue(0.35);
  fadeIn->setEndValue(1.0);
  fadeIn->setDuration(900);
  fadeIn->setEasingCurve(easeInEaseOut());
  // The group owns both animations, so deleting it removes them too. One round lasts 900 + 900 ms
  // and repeats until the group is deleted.
  pulse_ = new QSequentialAnimationGroup(dot_);
  pulse_->addAnimation(fadeOut);
  pulse_->addAnimation(fadeIn);
  pulse_->setLoopCount(-1);
  pulse_->start();

  delete tickTimer_;
  tickTimer_ = new QTimer(panel_);
  // Twice a second, so that a new second shows up soon after it begins even though the timer is
  // not aligned with the start.
  tickTimer_->setInterval(500);
  QObject::connect(tickTimer_, &QTimer::timeout, [this] { tick(); });
  tickTimer_->start();

  QPointF origin = currentOrigin();
  Log::info("hud", "shown at (" + shortestNumber(origin.x()) + ", " + shortestNumber(origin.y()) +
                       "), mic=" + (micOn ? "true" : "false"));
}

void RecordingHUD::applyMicOn(bool on) {
  // Before the first show there is no button, and the call is dropped; showNow passes its own
  // microphone state.
  if (!micButton_) return;
  micButton_->setIconSymbol(on ? "mic.fill" : "mic.slash.fill");
  micButton_->setActive(on);
  // Ends the wait that micTapped began when it disabled the button.
  micButton_->setEnabled(true);
}

// Harmless before the first show or when called twice, since each part is checked or may be null.
// The panel is only hidden, so the next show can use it again.
void RecordingHUD::hideNow() {
  delete tickTimer_;
  tickTimer_ = nullptr;
  startedAt_.reset();
  delete pulse_;
  pulse_ = nullptr;
  // The pulse may have stopped halfway through a fade, so the dot is set back to full strength.
  if (dotOpacity_) dotOpacity_->setOpacity(1.0);
  if (panel_) panel_->hide();
}

void RecordingHUD::tick() {
  if (!startedAt_ || !timeLabel_) return;
  timeLabel_->setText(QString::fromStdString(clockText(hooks_.now() - *startedAt_)));
}

// Part seconds are cut off, and minutes run on past an hour: 59.9 seconds gives "00:59" and 3725
// seconds gives "62:05".
std::string RecordingHUD::clockText(std::chrono::system_clock::duration elapsed) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// Uses the stored origin if it holds exactly two numbers and lies in the visible area of some
// screen. Otherwise, for instance after a screen was unplugged, the panel goes to the top centre
// of the main screen. Only the bottom-left corner is tested, not the whole panel.
QPointF RecordingHUD::placement(const std::optional<std::string>& stored, const Screens& screens) {
  if (stored) {
    std::vector<double> numbers;
    size_t start = 0;
    while (start <= stored->size()) {
      size_t comma = stored->find(',', start);
      if (comma == std::string::npos) comma = stored->size();
      std::string piece = stored->substr(start, comma - start);
      // Empty or unreadable pieces are skipped without counting: "10,,20" still gives two numbers,
      // while "10,20,30" gives three and is turned down below.
      if (!piece.empty())
        if (auto number = wholeNumber(piece)) numbers.push_back(*number);
      // After the last piece this is size + 1, which ends the loop.
      start = comma + 1;
    }
    if (numbers.size() == 2) {
      QPointF origin(numbers[0], numbers[1]);
      for (const auto& frame : screens.visibleFrames)
        if (contains(frame, origin)) return origin;
    }
  }
  QRectF main = screens.mainVisibleFrame.value_or(QRectF(0, 0, 0, 0));
  // With y running up, top() + height() is the upper edge on the screen. A frame from 0 to 1050
  // gives 1050 - 44 - 8 = 998, which leaves 8 pixels above the panel. Without any screen the empty
  // frame gives y = -52.
  return {main.center().x() - kWidth * 0.5, main.top() + main.height() - kHeight - 8};
}

std::string RecordingHUD::formatOrigin(QPointF origin) {
  return shortestNumber(origin.x()) + "," + shortestNumber(origin.y());
}

RecordingHUD::Screens RecordingHUD::currentScreens() {
  Screens screens;
  qreal bottom = primaryBottom();
  // Turns a rectangle over. On a primary screen 1080 high, an available area at y = 30 and 1050
  // high becomes y = 1080 - 30 - 1050 = 0 with the same height.
  auto flipped = [bottom](const QRect& r) { return QRectF(r.x(), bottom - r.y() - r.height(), r.width(), r.height()); };
  for (QScreen* screen : QGuiApplication::screens()) screens.visibleFrames.push_back(flipped(screen->availableGeometry()));
  if (QScreen* primary = QGuiApplication::primaryScreen()) screens.mainVisibleFrame = flipped(primary->availableGeometry());
  return screens;
}

void RecordingHUD::place() {
  QPointF origin = placement(base::UserDefaults::standard().string(kOriginKey), currentScreens());
  QPoint topLeft(int(std::lround(origin.x())), int(std::lround(primaryBottom() - origin.y() - kHeight)));
  // Must be set before move(), whose move event would otherwise be taken for a drag and stored.
  placedAt_ = topLeft;
  panel_->move(topLeft);
}

// The reverse of the conversion in place(); it needs a built panel.
QPointF RecordingHUD::currentOrigin() const {
  QPoint topLeft = panel_->pos();
  return {qreal(topLeft.x()), primaryBottom() - topLeft.y() - kHeight};
}

void RecordingHUD::panelDidMove() {
  // The program's own placement is not stored, so an untouched panel keeps following the default
  // spot. The first move elsewhere clears placedAt_, and from then on each new position is stored,
  // even the one where the panel started.
  if (!panel_ || (placedAt_ && panel_->pos() == *placedAt_)) return;
  placedAt_.reset();
  base::UserDefaults::standard().set(kOriginKey, formatOrigin(currentOrigin()));
}

// On success the button stays disabled until applyMicOn runs again, which keeps a second tap from
// asking for another restart meanwhile.
void RecordingHUD::micTapped() {
  if (!micButton_ || !micButton_->isEnabled()) return;
  micButton_->setEnabled(false);
  // A returned text means failure, and an empty optional means the restart went through. A missing
  // hook is treated as a failure too, so the button is enabled again.
  auto failure = hooks_.restartForMicToggle ? hooks_.restartForMicToggle()
                                            : std::optional<std::string>("no recorder");
  if (failure) {
    Log::error("hud", "mic-toggle restart failed: " + *failure);
    micButton_->setEnabled(true);
  }
}

void RecordingHUD::stopTapped() {
  if (hooks_.toggleRecording) hooks_.toggleRecording();
}

}  // namespace vexa
