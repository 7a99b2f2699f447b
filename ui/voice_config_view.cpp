/*
 * Builds, places and fills a settings panel with an on-device voice card, a cloud provider card
 * and a status line. The constructor creates the child widgets before it loads the state, because
 * loading writes into them. Settings are read afresh from the shared config on load and on a
 * provider switch, and the active provider id held in memory decides which Use button reads as in
 * use. Positions are set by hand without a Qt layout, so a change that alters a button's width has
 * to be followed by layOut, as in refreshInUse.
 */
#include "ui/voice_config_view.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "base/log.h"
#include "base/shared_config.h"
#include "ui/key_field_box.h"
#include "ui/provider_switcher.h"
#include "ui/vexa_audio_visualizer.h"
#include "ui/vexa_button.h"

namespace vexa {
namespace {

constexpr int kProgressHeight = 4;

// A rounded card or a one-point rule: a fill, and for a card its border.
class FilledView : public QWidget {
 public:
  FilledView(QColor fill, qreal radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The divider passes radius 0 and gets the plain fill without a border.
    if (radius_ <= 0) {
      painter.fillRect(rect(), fill_);
      return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A one-point pen straddles its path, so the path is inset by half a point to keep the whole
    // stroke inside the widget. The radius shrinks by the same half to stay concentric with the
    // corner.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_ - 0.5, radius_ - 0.5);
    painter.fillPath(path, fill_);
    painter.setPen(QPen(VexaUI::border(), 1));
    painter.drawPath(path);
  }

 private:
  QColor fill_;
  qreal radius_;
};

// Red, green and blue go out as integers up to 255 and alpha as a fraction, so opaque black reads
// rgba(0, 0, 0, 1).
QString rgba(const QColor& colour) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alphaF());
}

// A popup drawn in the design's colours: a raised rounded field with its
// choice and a chevron; the list it opens is dark as well.
class VoicePopup : public QComboBox {
 public:
  explicit VoicePopup(QWidget* parent) : QComboBox(parent) {
    setFont(VexaType::systemFont(12, QFont::Normal));
    setFocusPolicy(Qt::NoFocus);
    // The list is a widget of its own that paintEvent below does not reach, so its colours have to
    // come from a style sheet.
    view()->setStyleSheet(QStringLiteral("QAbstractItemView { background: #1c1c1e; color: %1; border: 1px solid %2;"
                                         " selection-background-color: %3; outline: none; }")
                              .arg(rgba(VexaUI::textPrimary()), rgba(VexaUI::borderStrong()),
                                   rgba(VexaUI::white(0.14))));
  }

  // The height is the font's line height rounded up plus 10, so a line of 14.3 gives 15 + 10 = 25.
  // The card layouts read only this height and set the widths themselves.
  QSize sizeHint() const override {
    QFontMetricsF metrics(font());
    return {QComboBox::sizeHint().width(), int(std::ceil(metrics.height())) + 10};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    painter.fillPath(path, VexaUI::surfaceRaised());
    painter.setPen(QPen(VexaUI::borderStrong(), 1));
    painter.drawPath(path);

    constexpr qreal chevronWidth = 8;
    // The text stops 24 short of the right edge: 10 of margin, 8 of chevron and 6 of gap. A popup
    // 170 wide leaves it 170 - 10 - 24 = 136.
    QRectF text = QRectF(rect()).adjusted(10, 0, -(10 + chevronWidth + 6), 0);
    painter.setFont(font());
    painter.setPen(VexaUI::textPrimary());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(font()).elidedText(currentText(), Qt::ElideRight, text.width()));

    qreal right = width() - 10;
    qreal middle = height() / 2.0;
    QPainterPath chevron;
    // A V 8 wide and 4 high about the middle line; in a popup 170 wide it runs from x 152 to 160.
    chevron.moveTo(right - chevronWidth, middle - 2);
    chevron.lineTo(right - chevronWidth / 2, middle + 2);
    chevron.lineTo(right, middle - 2);
    painter.setPen(QPen(VexaUI::textSecondary(), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
  }
};

QComboBox* makePopup(QWidget* parent) { return new VoicePopup(parent); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

void place(QWidget* widget, int x, int y, QSize size) { widget->setGeometry(x, y, size.width(), size.height()); }

// Both widgets must share a parent, and `on` must be placed already. With `on` at y 16 and 15
// high, a button 32 high gets 16 + (15 - 32) / 2 = 8, as integer division drops the half.
int centredTop(const QWidget* on, int height) { return on->y() + (on->height() - height) / 2; }

}  // namespace

OneLineLabel::OneLineLabel(StyledText text, Qt::TextElideMode elide, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), elide_(elide) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OneLineLabel::setText(const QString& text, const QColor& colour) {
  text_.text = text;
  text_.colour = colour;
  // This reaches only a parent's QLayout. VoiceConfigView has none, so a label sized to its old
  // text keeps that width until layOut runs.
  updateGeometry();
  update();
}

void OneLineLabel::setColour(const QColor& colour) {
  text_.colour = colour;
  update();
}

QSize OneLineLabel::sizeHint() const {
  QFontMetricsF metrics(text_.font);
  // Rounding up and adding one keeps paintEvent from cutting text that was given its full hint: an
  // advance of 60.2 gives 62.
  return {int(std::ceil(metrics.horizontalAdvance(text_.text))) + 1, int(std::ceil(metrics.height()))};
}

// A width of zero lets the label shrink to nothing, since elision takes up the loss, while the
// height holds.
QSize OneLineLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void OneLineLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(text_.font);
  painter.setPen(text_.colour);
  QFontMetricsF metrics(text_.font);
  // The cut is made on each paint from the full text, so a wider label shows the rest again.
  QString shown = metrics.elidedText(text_.text, elide_, width());
  painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// cloudTitles_, cloudKeys_ and keyPlaceholders_ are parallel lists addressed by the switcher's
// segment, so a new provider needs an entry at the same place in each. The ids also form the
// config keys: segment 1 is openai and reads openai_api_key.
VoiceConfigView::VoiceConfigView(VoiceSettingsSpeech speech, QWidget* parent, std::function<Clock::time_point()> now)
    : QWidget(parent),
      speech_(speech),
      now_(std::move(now)),
      cloudTitles_{"ElevenLabs", "OpenAI", "Gemini", "Deepgram"},
      cloudKeys_{"elevenlabs", "openai", "gemini", "deepgram"},
      // Deepgram's keys have no fixed head: its placeholder shows their hex form.
      keyPlaceholders_{"sk_\u2026", "sk-proj-\u2026", "AIza\u2026", "a1b2c3d4\u2026"} {
  buildLayout();
  loadInitialState();
}

VoiceConfigView::~VoiceConfigView() = default;

void VoiceConfigView::buildLayout() {
  // release() gives up the label's ownership, and the setParent call after each use hands it to
  // Qt. Without that call the label would leak.
  auto wrapping = [this](const StyledText& text) { return VexaType::wrappingLabel(text, 10000).release(); };
  auto eyebrow = [](const QString& text, QWidget* card) {
    auto* label = VexaType::wrappingLabel(VexaType::eyebrow(text, VexaUI::textFaint()), 10000).release();
    label->setParent(card);
    return label;
  };
  // The QPointer turns null when the view is destroyed, so a button callback that runs later does
  // nothing.
  auto weakly = [view = QPointer<VoiceConfigView>(this)](void (VoiceConfigView::*action)()) {
    return [view, action] {
      if (view) (view.data()->*action)();
    };
  };

  quarnTitle_ = wrapping(VexaType::headline("Quarn TTS", 22));
  quarnTitle_->setParent(this);
  quarnDescription_ = wrapping(VexaType::body(
      "Local on-device voice. Great for test runs, fully local \u2014 use cloud APIs for polished demos.", 12));
  quarnDescription_->setParent(this);
  quarnCard_ = new FilledView(VexaUI::surface(), VexaUI::cardRadius, this);

  quarnStatusLabel_ =
      new OneLineLabel({"", VexaType::systemFont(12, QFont::Normal), VexaUI::textSecondary(), 0, std::nullopt},
                       Qt::ElideRight, quarnCard_);
  quarnDownloadBtn_ = new VexaButton("Download", VexaButton::Style::primary, std::nullopt, 32, quarnCard_);
  quarnDownloadBtn_->onClick = weakly(&VoiceConfigView::downloadQuarnTapped);
  quarnProgress_ = new QProgressBar(quarnCard_);
  quarnProgress_->setRange(0, kProgressSteps);
  quarnProgress_->setTextVisible(false);
  quarnProgress_->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: %1; }"
                                               "QProgressBar::chunk { border-radius: 2px; background: %2; }")
                                    .arg(VexaUI::white(0.08).name(QColor::HexArgb), VexaUI::textPrimary().name()));
  quarnProgress_->hide();
  quarnDivider_ = new FilledView(VexaUI::border(), 0, quarnCard_);
  languageEyebrow_ = eyebrow("LANGUAGE", quarnCard_);
  quarnLangPopup_ = makePopup(quarnCard_);
  // Qt emits activated for a user's choice only, so filling the popup or setting its index from
  // code does not run the handler.
  connect(quarnLangPopup_, &QComboBox::activated, this, [this] { quarnLangChanged(); });
  quarnVoiceEyebrow_ = eyebrow("VOICE", quarnCard_);
  quarnGenderPopup_ = makePopup(quarnCard_);
  connect(quarnGenderPopup_, &QComboBox::activated, this, [this] { quarnGenderChanged(); });
  quarnUseBtn_ = new VexaButton("Use Quarn", VexaButton::Style::ghost, std::nullopt, 30, quarnCard_);
  quarnUseBtn_->onClick = weakly(&VoiceConfigView::useQuarnTapped);
  quarnTestBtn_ = new VexaButton("Test", VexaButton::Style::ghost, std::nullopt, 30, quarnCard_);
  quarnTestBtn_->onClick = weakly(&VoiceConfigView::testQuarnTapped);

  cloudTitle_ = wrapping(VexaType::headline("Cloud provider", 22));
  cloudTitle_->setParent(this);
  cloudDescription_ =
      wrapping(VexaType::body("Higher-quality voices over your API key. Stored locally in ~/.vexa/config.json.", 12));
  cloudDescription_->setParent(this);
  cloudCard_ = new FilledView(VexaUI::surface(), VexaUI::cardRadius, this);

  cloudSwitcher_ = new ProviderSwitcher(cloudTitles_, cloudCard_);
  cloudSwitcher_->onChange = [view = QPointer<VoiceConfigView>(this)](int) {
    if (view) view->providerChanged();
  };
  keyBox_ = new KeyFieldBox(cloudCard_);
  cloudVoiceEyebrow_ = eyebrow("VOICE", cloudCard_);
  voicePopup_ = makePopup(cloudCard_);
  cloudUseBtn_ = new VexaButton("Use cloud", VexaButton::Style::ghost, std::nullopt, 30, cloudCard_);
  cloudUseBtn_->onClick = weakly(&VoiceConfigView::useCloudTapped);
  cloudTestBtn_ = new VexaButton("Test", VexaButton::Style::ghost, std::nullopt, 30, cloudCard_);
  cloudTestBtn_->onClick = weakly(&VoiceConfigView::testCloudTapped);

  visualizer_ = new VexaAudioVisualizer(this);
  // Eliding in the middle keeps both the start of a long failure message and the end of its
  // reason.
  statusLabel_ = new OneLineLabel(VexaType::mono("", VexaUI::textTertiary()), Qt::ElideMiddle, this);
}

// This has to add up the same heights and gaps as layOut, or the visualizer no longer ends at the
// view's bottom edge. The fixed part is 6 + 12 + 168 + 22 + 6 + 12 + 218 + 18 = 462; the four
// labels and the visualizer add theirs.
int VoiceConfigView::heightForWidth(int width) const {
  auto titleWidth = [](const VexaType::WrappingLabel* label, int width) {
    return std::min(label->sizeHint().width(), width);
  };
  int height = quarnTitle_->heightForWidth(titleWidth(quarnTitle_, width)) + 6 +
               quarnDescription_->heightForWidth(width) + 12 + kQuarnCardHeight + 22 +
               cloudTitle_->heightForWidth(titleWidth(cloudTitle_, width)) + 6 +
               cloudDescription_->heightForWidth(width) + 12 + kCloudCardHeight + 18 +
               visualizer_->sizeHint().height();
  return height;
}

QSize VoiceConfigView::sizeHint() const {
  int width = this->width() > 0 ? this->width() : 508;
  return {width, heightForWidth(width)};
}

void VoiceConfigView::resizeEvent(QResizeEvent*) { layOut(width()); }

// `y` runs down the view: each helper places a widget there and moves `y` past it and its gap. The
// cards get their geometry before their own layout methods run, because those read the card's
// width.
void VoiceConfigView::layOut(int width) {
  if (width <= 0) return;
  int y = 0;
  auto stackTitle = [&](VexaType::WrappingLabel* label) {
    int w = std::min(label->sizeHint().width(), width);
    place(label, 0, y, {w, label->heightForWidth(w)});
    y += label->height() + 6;
  };
  auto stackAcross = [&](QWidget* widget, int height, int gapAfter) {
    place(widget, 0, y, {width, height});
    y += height + gapAfter;
  };
  stackTitle(quarnTitle_);
  stackAcross(quarnDescription_, quarnDescription_->heightForWidth(width), 12);
  stackAcross(quarnCard_, kQuarnCardHeight, 22);
  stackTitle(cloudTitle_);
  stackAcross(cloudDescription_, cloudDescription_->heightForWidth(width), 12);
  stackAcross(cloudCard_, kCloudCardHeight, 18);
  place(visualizer_, 0, y, visualizer_->sizeHint());
  // QRect's right() is x + width - 1, so the + 1 gives the true edge: a visualizer 60 wide ends at
  // 60 and the status starts at 74. The right() and bottom() calls in the card layouts need the
  // same + 1.
  int statusLeft = visualizer_->geometry().right() + 1 + 14;
  int statusHeight = statusLabel_->sizeHint().height();
  place(statusLabel_, statusLeft, centredTop(visualizer_, statusHeight), {std::max(0, width - statusLeft), statusHeight});
  layOutQuarnCard();
  layOutCloudCard();
}

// The order matters: coordinates come from widgets placed earlier in this pass, and a line moved
// above its source would read the previous pass's geometry.
void VoiceConfigView::layOutQuarnCard() {
  int card = quarnCard_->width();
  auto status = quarnStatusLabel_->sizeHint();
  auto download = quarnDownloadBtn_->sizeHint();
  int downloadLeft = card - 12 - download.width();
  // In a card 508 wide with a button 100 wide, downloadLeft is 396 and the text gets at most 396 -
  // 12 - 16 = 368.
  place(quarnStatusLabel_, 16, 16, {std::max(0, std::min(status.width(), downloadLeft - 12 - 16)), status.height()});
  place(quarnDownloadBtn_, downloadLeft, centredTop(quarnStatusLabel_, download.height()), download);
  int statusBottom = quarnStatusLabel_->geometry().bottom() + 1;
  // The bar clears the Download button, which stands taller than the text.
  int progressTop = std::max(statusBottom + 8, quarnDownloadBtn_->geometry().bottom() + 1 + 2);
  place(quarnProgress_, 16, progressTop, {card - 32, kProgressHeight});
  // The divider hangs from the status text and not from the bar, so showing or hiding the bar
  // moves nothing below.
  place(quarnDivider_, 14, statusBottom + 22, {card - 28, 1});
  place(languageEyebrow_, 16, quarnDivider_->geometry().bottom() + 1 + 12, languageEyebrow_->sizeHint());
  int popupTop = languageEyebrow_->geometry().bottom() + 1 + 4;
  int popupHeight = quarnLangPopup_->sizeHint().height();
  place(quarnLangPopup_, 16, popupTop, {170, popupHeight});
  int right = quarnLangPopup_->geometry().right() + 1 + 14;
  place(quarnVoiceEyebrow_, right, languageEyebrow_->y(), quarnVoiceEyebrow_->sizeHint());
  auto use = quarnUseBtn_->sizeHint();
  place(quarnUseBtn_, card - 12 - use.width(), centredTop(quarnLangPopup_, use.height()), use);
  auto test = quarnTestBtn_->sizeHint();
  place(quarnTestBtn_, quarnUseBtn_->x() - 8 - test.width(), centredTop(quarnLangPopup_, test.height()), test);
  // This system's fonts set the button titles wider than the card was drawn
  // for: the gender popup gives way rather than run under Test.
  place(quarnGenderPopup_, right, popupTop, {std::min(110, quarnTestBtn_->x() - 8 - right), popupHeight});
}

// Each row starts from the bottom of the one above. With the switcher 40 high and the key box 50,
// the box starts at 14 + 40 + 14 = 68, ends at 118 and puts the caption at 130.
void VoiceConfigView::layOutCloudCard() {
  int card = cloudCard_->width();
  place(cloudSwitcher_, 14, 14, {card - 28, ProviderSwitcher::kHeight});
  place(keyBox_, 14, cloudSwitcher_->geometry().bottom() + 1 + 14, {card - 28, KeyFieldBox::kHeight});
  place(cloudVoiceEyebrow_, 16, keyBox_->geometry().bottom() + 1 + 12, cloudVoiceEyebrow_->sizeHint());
  place(voicePopup_, 16, cloudVoiceEyebrow_->geometry().bottom() + 1 + 4, {200, voicePopup_->sizeHint().height()});
  auto use = cloudUseBtn_->sizeHint();
  place(cloudUseBtn_, card - 12 - use.width(), centredTop(voicePopup_, use.height()), use);
  auto test = cloudTestBtn_->sizeHint();
  place(cloudTestBtn_, cloudUseBtn_->x() - 8 - test.width(), centredTop(voicePopup_, test.height()), test);
}

// The settings file.

std::optional<std::string> VoiceConfigView::stringAt(const json& config, const std::string& key) {
  auto found = config.find(key);
  // get<std::string> throws on a value of another type, so the type is tested first.
  if (found == config.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string VoiceConfigView::configPath() { return base::sharedConfigPath().string(); }

json VoiceConfigView::readConfig() { return base::readSharedConfig(); }

Result<void> VoiceConfigView::writeConfig(const json& changes) {
  return base::updateSharedConfig([&](json& config) {
    // The merge covers top-level keys only: a nested object in `changes` would replace the stored
    // one whole.
    for (const auto& [key, value] : changes.items()) config[key] = value;
  });
}

// Only the error text is logged and shown, not `changes`, which can carry an API key. On success
// nothing is shown, so that message is left to the caller.
bool VoiceConfigView::saveChoice(const json& changes) {
  auto written = writeConfig(changes);
  if (written) return true;
  Log::error("voice-settings", "could not save " + configPath() + ": " + written.error());
  setStatus("Failed \u2014 could not save ~/.vexa/config.json: " + qs(written.error()), VexaUI::danger());
  return false;
}

// Overwrites the field with the stored key, or empties it if there is none, so typed text that was
// not saved is lost. `index` must be a valid segment; it is not checked.
void VoiceConfigView::loadCloudKey(int index, const json& config) {
  const auto& id = cloudKeys_[index];
  keyBox_->field()->setText(qs(stringAt(config, id + "_api_key").value_or("")));
  keyBox_->setPlaceholder(keyPlaceholders_[index]);
  populateCloudVoices(id, config);
}

void VoiceConfigView::refreshInUse() {
  bool quarnActive = activeProviderId_ == "quarn";
  quarnUseBtn_->setTitle(quarnActive ? "\u2713 In use" : "Use Quarn");
  quarnUseBtn_->setButtonEnabled(!quarnActive);
  int index = cloudSwitcher_->selectedIndex();
  bool cloudActive = activeProviderId_ == cloudKeys_[index];
  cloudUseBtn_->setTitle(cloudActive ? "\u2713 In use" : "Use " + cloudTitles_[index]);
  cloudUseBtn_->setButtonEnabled(!cloudActive);
  // The new titles can change the buttons' widths, and their neighbours are placed from those.
  layOut(width());
}

void VoiceConfigView::setStatus(const QString& text, const QColor& colour) { statusLabel_->setText(text, colour); }

void VoiceConfigView::clearStatus() { statusLabel_->setText("", VexaUI::textTertiary()); }

// The initial state and the provider switch.

void VoiceConfigView::loadInitialState() {
  json config = readConfig();
  auto isCloud = [this](const std::string& id) {
    return std::find(cloudKeys_.begin(), cloudKeys_.end(), id) != cloudKeys_.end();
  };
  // Gives the first provider in list order whose key is not empty; a key of blanks counts.
  auto firstKeyed = [&]() -> std::optional<int> {
    for (size_t i = 0; i < cloudKeys_.size(); ++i)
      if (!stringAt(config, cloudKeys_[i] + "_api_key").value_or("").empty()) return int(i);
    return std::nullopt;
  };

  std::string active = "elevenlabs";
  // A stored string ends the search even if it is unknown: "polly" beside a Gemini key still gives
  // elevenlabs. Only a missing or non-string provider lets a stored key decide.
  if (auto stored = stringAt(config, "tts_provider")) {
    if (*stored == "quarn" || isCloud(*stored)) active = *stored;
  } else if (auto keyed = firstKeyed()) {
    active = cloudKeys_[*keyed];
  }
  activeProviderId_ = active;

  // With quarn active no cloud segment is in use, so the first one with a key is shown, or else
  // segment 0. Quarn with only an OpenAI key shows segment 1.
  int segment = isCloud(active) ? int(std::find(cloudKeys_.begin(), cloudKeys_.end(), active) - cloudKeys_.begin())
                                : firstKeyed().value_or(0);
  cloudSwitcher_->setSelected(segment);
  loadCloudKey(segment, config);
  refreshQuarnCard(config);
  refreshInUse();
  clearStatus();
}

// Leaves activeProviderId_ alone, as looking at a provider does not choose it.
void VoiceConfigView::providerChanged() {
  json config = readConfig();
  loadCloudKey(cloudSwitcher_->selectedIndex(), config);
  refreshInUse();
  clearStatus();
}

std::string VoiceConfigView::keyText() const { return keyBox_->field()->text().toStdString(); }

std::optional<std::string> VoiceConfigView::cloudVoice() const {
  // The index is -1 when nothing is selected, as in an empty list.
  if (voicePopup_->currentIndex() < 0) return std::nullopt;
  return voicePopup_->currentText().toStdString();
}

}  // namespace vexa
