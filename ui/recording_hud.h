#pragma once
// The floating control that sits on screen while a recording runs: a pulsing
// red dot, the elapsed time, a microphone toggle and a stop button. It never
// takes the focus, shows on every desktop, and comes back where the user
// dragged it last (the defaults key "vexa_hud_origin").
#include <QAbstractButton>
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QGraphicsOpacityEffect;
class QLabel;
class QSequentialAnimationGroup;
class QTimer;

namespace vexa {

// The HUD's two buttons paint a disc with a symbol; hovering changes only
// the disc. The symbols are drawn, named as the platform's symbol images are
// ("mic.fill", "mic.slash.fill", "stop.fill"), the name being the accessible
// name too.
class HUDButton : public QAbstractButton {
 public:
  explicit HUDButton(QWidget* parent);
  qreal cornerRadius = 0;
  void setHover(bool hover);

 protected:
  bool isHover() const { return isHover_; }
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool isHover_ = false;
};

class HUDIconButton : public HUDButton {
 public:
  explicit HUDIconButton(QWidget* parent);

  QColor idleBg = Qt::transparent;
  QColor hoverBg = Qt::transparent;
  QColor activeBg;
  QColor idleTint;
  QColor activeTint = Qt::white;

  const std::string& iconSymbol() const { return iconSymbol_; }
  void setIconSymbol(const std::string& symbol);
  bool isActive() const { return isActive_; }
  void setActive(bool active);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string iconSymbol_;
  bool isActive_ = false;
};

class HUDPrimaryButton : public HUDButton {
 public:
  explicit HUDPrimaryButton(QWidget* parent);

  std::string iconSymbol;
  QColor idleBg;
  QColor hoverBg;
  QColor foreground = Qt::white;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class RecordingHUD {
 public:
  struct Hooks {
    // The running recording restarted with the microphone switched; a text
    // when that failed.
    std::function<std::optional<std::string>()> restartForMicToggle;
    // The menu's and the hot key's command, which stops the recording.
    std::function<void()> toggleRecording;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  };

  // Screens as the placement sees them: visible frames (the screen less its
  // panels) in global coordinates from the bottom-left corner, y upward.
  struct Screens {
    std::vector<QRectF> visibleFrames;
    std::optional<QRectF> mainVisibleFrame;
  };

  static constexpr qreal kWidth = 188;
  static constexpr qreal kHeight = 44;
  static constexpr const char* kOriginKey = "vexa_hud_origin";
  static constexpr const char* kMicToolTip = "Toggle microphone (restarts recording)";

  // The program makes one and keeps it for the process.
  explicit RecordingHUD(Hooks hooks) : hooks_(std::move(hooks)) {}
  RecordingHUD(const RecordingHUD&) = delete;
  RecordingHUD& operator=(const RecordingHUD&) = delete;

  // Any thread; the work runs on the main queue in the order of the calls.
  void show(bool micOn);
  void setMicOn(bool on);
  void hide();

  // Where the panel's bottom-left corner goes: the stored origin when it is
  // two numbers that lie in some screen's visible frame, else centred 8
  // below the top of the main screen's visible frame.
  static QPointF placement(const std::optional<std::string>& stored, const Screens& screens);
  static std::string formatOrigin(QPointF origin);
  static std::string clockText(std::chrono::system_clock::duration elapsed);

  // The pieces, for tests; absent before the first show.
  QWidget* panel() const { return panel_; }
  QLabel* timeLabel() const { return timeLabel_; }
  HUDIconButton* micButton() const { return micButton_; }
  HUDPrimaryButton* stopButton() const { return stopButton_; }
  QSequentialAnimationGroup* pulse() const { return pulse_; }
  QTimer* tickTimer() const { return tickTimer_; }
  void tick();
  void micTapped();
  void stopTapped();
  // The screens Qt reports, in the placement's coordinates.
  static Screens currentScreens();
  // Called by the panel when it moved.
  void panelDidMove();

 private:
  void build();
  void showNow(bool micOn);
  void applyMicOn(bool on);
  void hideNow();
  void place();
  QPointF currentOrigin() const;

  Hooks hooks_;
  QWidget* panel_ = nullptr;
  QWidget* dot_ = nullptr;
  QGraphicsOpacityEffect* dotOpacity_ = nullptr;
  QLabel* timeLabel_ = nullptr;
  HUDIconButton* micButton_ = nullptr;
  HUDPrimaryButton* stopButton_ = nullptr;
  std::optional<std::chrono::system_clock::time_point> startedAt_;
  QTimer* tickTimer_ = nullptr;
  QSequentialAnimationGroup* pulse_ = nullptr;
  // Where the last placement put the panel (Qt's coordinates): a move there
  // is ours, not the user's, and is not saved.
  std::optional<QPoint> placedAt_;
};

}  // namespace vexa
