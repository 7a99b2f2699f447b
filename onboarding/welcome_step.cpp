/*
 * Builds and lays out the welcome page and keeps its "Get started" button behind the check box.
 * The constructor calls build, which makes the labels, the logo and the disclaimer box and gives
 * the page view arrange as its layout callback. didAppear loads the stored agreement into the
 * check box. onPrimary then either shows the gate note or stores the key and asks the host for the
 * next page. The key is written there and nowhere else, so ticking or unticking alone stores
 * nothing.
 */
#include "onboarding/welcome_step.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "base/user_defaults.h"
#include "resources/resource.h"

namespace vexa {

namespace {

constexpr int kLogoSize = 88;
constexpr int kFeatureTitleWidth = 140;
constexpr int kFeatureGap = 18;
constexpr int kFeatureTextWidth = 394;

struct Feature {
  const char* title;
  const char* text;
};

constexpr Feature kFeatures[] = {
    {"Every app", "Native Linux apps and browser pages, all in one MCP surface."},
    {"Fully local", "Keys in ~/.vexa, embeddings on-device, no telemetry."},
    {"Gets smarter", "Your agent gets smarter every run \u2014 Vexa remembers what worked per app and site."},
    {"Works with you", "Pauses for CAPTCHAs, 2FA, and approvals. Never bypasses, never guesses."},
    {"Test and demo", "Test your apps and record narrated demos \u2014 MP4 with voiceover, ready to share."},
};

// The disclaimer's box: a faint fill and border in the secondary text colour.
class DisclaimerBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintBox(painter, rect(), 8, withAlpha(VexaUI::textSecondary(), 0.04), withAlpha(VexaUI::textSecondary(), 0.25));
  }

 private:
  static QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
  }
};

// The check box in the design's colours: a rounded box that fills with the
// primary text colour and shows a dark tick when on.
class AgreementCheckBox : public QCheckBox {
 public:
  static constexpr qreal kBox = 14;
  static constexpr qreal kGap = 7;

  AgreementCheckBox() {
    setFont(VexaType::systemFont(13, QFont::Medium));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }

  // One point is added after rounding up: a text 80.3 wide gives ceil(14 + 7 + 80.3) + 1 = 103.
  // The height is at least 16, which leaves a point above and below the 14-point box.
  QSize sizeHint() const override {
    QFontMetricsF metrics(font());
    return {int(std::ceil(kBox + kGap + metrics.horizontalAdvance(text()))) + 1,
            int(std::ceil(std::max(kBox + 2, metrics.height())))};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // A click anywhere on the widget counts, the text and the gap included. QCheckBox would
  // otherwise ask the style for the area, and the style doesn't know the box painted here.
  bool hitButton(const QPoint& position) const override { return rect().contains(position); }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-point inset puts the one-point outline on whole pixels. In a widget 16 high the
    // path runs from y 1.5 to 14.5 and its outline covers 1 to 15.
    QRectF box(0.5, (height() - kBox) / 2 + 0.5, kBox - 1, kBox - 1);
    if (isChecked()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(VexaUI::textPrimary());
      // Without a pen there is no outline to reach the outer half point, so the box and its radius
      // grow by 0.5 to cover the same 14 points as the unticked one.
      painter.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), 3.5, 3.5);
      QPainterPath tick;
      // In a widget 16 high the tick runs from (3.5, 8) down to (6.1, 11.3) and up to (10.7, 4.7).
      tick.moveTo(box.left() + 3, box.center().y());
      tick.lineTo(box.left() + 5.6, box.bottom() - 3.2);
      tick.lineTo(box.right() - 2.8, box.top() + 3.2);
      painter.setPen(QPen(VexaUI::background(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(tick);
    } else {
      painter.setPen(QPen(VexaUI::textTertiary(), 1));
      painter.setBrush(VexaUI::white(0.04));
      painter.drawRoundedRect(box, 3, 3);
    }
    painter.setFont(font());
    painter.setPen(VexaUI::textPrimary());
    painter.drawText(QRectF(kBox + kGap, 0, width() - kBox - kGap, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
  }
};

// Empty when the resource is missing or doesn't load as a PNG; build passes that on to the icon
// view as it is.
std::optional<QPixmap> logoPicture() {
  auto bytes = resources::resource("vexa-logo.png");
  QPixmap picture;
  if (bytes.empty() || !picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), uint(bytes.size()), "PNG"))
    return std::nullopt;
  return picture;
}

// Where the first line's baseline lies below the top of a label of this width.
qreal firstBaseline(const StyledText& text, qreal width) {
  auto document = text.document();
  QTextOption option = document->defaultTextOption();
  option.setWrapMode(QTextOption::WordWrap);
  document->setDefaultTextOption(option);
  document->setTextWidth(width);
  // Asking for the size makes the document lay itself out; without it the first block may have no
  // lines yet. The size itself isn't needed.
  document->size();
  QTextLayout* layout = document->begin().layout();
  if (!layout || layout->lineCount() == 0) return 0;
  QTextLine line = layout->lineAt(0);
  // Three offsets add up: the block in the document, the line in the block and the baseline in the
  // line.
  return layout->position().y() + line.y() + line.ascent();
}

VexaType::WrappingLabel* labelIn(QWidget* parent, const StyledText& text, Qt::Alignment alignment, qreal width) {
  return new VexaType::WrappingLabel(text, alignment, width, parent);
}

// The height follows from the width, so the width must be settled first, and anything below must
// wait until this widget is placed.
void place(QWidget* widget, int x, int y, int width) {
  widget->setGeometry(x, y, width, widget->heightForWidth(width));
}

// QRect::bottom() is the last row inside, hence the 1: a widget at y 4 with height 88 ends at 91
// and the next may start at 92.
int bottomOf(const QWidget* widget) { return widget->geometry().bottom() + 1; }

}  // namespace

// The check box exists before build runs, because build puts it into the disclaimer box and
// connects it. It has no parent until then.
WelcomeStep::WelcomeStep() : OnboardingStep("Get started", false), agreementCheckbox_(new AgreementCheckBox) {
  build();
}

void WelcomeStep::build() {
  PageView* page = view();
  logo_ = new IconView(logoPicture(), 0, page);
  StyledText title{"Vexa", VexaType::systemFont(56, QFont::Bold), VexaUI::textPrimary(), -1.5, std::nullopt};
  title.font.setLetterSpacing(QFont::AbsoluteSpacing, -1.5);
  title_ = labelIn(page, title, Qt::AlignHCenter, kPageWidth);
  tagline_ = labelIn(page, VexaType::body("Give your agent a desktop.", 18, QFont::Medium, VexaUI::textSecondary()),
                     Qt::AlignHCenter, kPageWidth);
  introduction_ = labelIn(page,
                          VexaType::body("A tray app that turns your desktop into a workbench for AI agents \u2014 "
                                         "native apps and browser pages, exposed as MCP tools.",
                                         14, QFont::Normal, VexaUI::textPrimary()),
                          Qt::AlignHCenter, 512);
  for (const auto& feature : kFeatures) {
    features_.emplace_back(
        labelIn(page, VexaType::eyebrow(feature.title, VexaUI::textPrimary()), Qt::AlignLeft, kFeatureTitleWidth),
        labelIn(page, VexaType::body(feature.text, 13.5, QFont::Normal, VexaUI::textPrimary()), Qt::AlignLeft,
                kFeatureTextWidth));
  }

  box_ = new DisclaimerBox(page);
  disclaimer_ = labelIn(box_,
                        VexaType::body("Vexa is the wire between your agent and your desktop. The agent decides; Vexa "
                                       "delivers \u2014 within the permissions you grant.\n\nWatch your agent as it "
                                       "works. Agents can click the wrong button, send the wrong message, delete the "
                                       "wrong file. Vexa isn't responsible for what your agent does.",
                                       13, QFont::Normal, VexaUI::textPrimary()),
                        Qt::AlignLeft, 520);
  agreementCheckbox_->setParent(box_);
  agreementCheckbox_->setText("I understand");
  // clicked comes from the user or click() but not from setChecked, so loading the stored value in
  // didAppear doesn't run this handler.
  QObject::connect(agreementCheckbox_, &QCheckBox::clicked, this, [this] { agreementToggled(); });

  gateNote_ = labelIn(box_,
                      VexaType::body("Tick \u201cI understand\u201d to continue.", 12, QFont::Medium, VexaUI::warning()),
                      Qt::AlignLeft, 390);
  gateNote_->hide();
  // The callback captures this, so it may be called only while the step is alive.
  page->arrange = [this](int width) { return arrange(width); };
}

// Places everything from the top down, each part starting from the bottom of the one before, so
// the order of the calls matters. Returns the bottom of the disclaimer box, which is the height
// the content takes.
int WelcomeStep::arrange(int width) {
  logo_->setGeometry((width - kLogoSize) / 2, 4, kLogoSize, kLogoSize);
  place(title_, 0, bottomOf(logo_) + 14, width);
  place(tagline_, 0, bottomOf(title_) + 6, width);
  int introWidth = std::min(512, width);
  place(introduction_, (width - introWidth) / 2, bottomOf(tagline_) + 16, introWidth);

  // Each feature's title and text share their first baseline.
  int y = bottomOf(introduction_) + 40;
  int textLeft = kFeatureTitleWidth + kFeatureGap;
  // The texts start at 140 + 18 = 158. A page 552 wide leaves them the full 394, one of 500 leaves
  // 342, and below 158 the width stops at 0.
  int textWidth = std::max(0, std::min(kFeatureTextWidth, width - textLeft));
  for (auto [title, text] : features_) {
    qreal titleBaseline = firstBaseline(title->text(), kFeatureTitleWidth);
    qreal textBaseline = firstBaseline(text->text(), textWidth);
    int shift = int(std::lround(textBaseline - titleBaseline));
    // Whichever has the higher baseline is moved down. With baselines at 11 for the title and 14
    // for the text, shift is 3: the title drops by 3 and the text stays at y. A negative shift
    // drops the text instead.
    place(title, 0, y + std::max(0, shift), kFeatureTitleWidth);
    place(text, textLeft, y + std::max(0, -shift), textWidth);
    y = std::max(bottomOf(title), bottomOf(text)) + 22;
  }
  // Takes back the gap the loop added after the last feature.
  y -= 22;

  // From here on the positions are relative to box_, the parent of the disclaimer, the check box
  // and the note, with 16 points kept free at each side. box_ itself comes last because its height
  // depends on where the check box ends.
  int inner = width - 32;
  place(disclaimer_, 16, 16, std::min(520, inner));
  QSize check = agreementCheckbox_->sizeHint();
  agreementCheckbox_->setGeometry(16, bottomOf(disclaimer_) + 12, check.width(), check.height());
  int noteLeft = agreementCheckbox_->geometry().right() + 1 + 16;
  // The note takes its natural width, but at most 390 and at most what is left beside the check
  // box.
  int noteWidth = std::max(0, std::min({gateNote_->sizeHint().width(), 390, width - 16 - noteLeft}));
  int noteHeight = gateNote_->heightForWidth(noteWidth);
  // The 1 makes up for QRect::center() rounding down. A check box at y 100 and 16 high has its
  // centre at 107, and a note of the same height lands at 107 - 8 + 1 = 100, level with it.
  gateNote_->setGeometry(noteLeft, agreementCheckbox_->geometry().center().y() - noteHeight / 2 + 1, noteWidth,
                         noteHeight);
  box_->setGeometry(0, y + 28, width, bottomOf(agreementCheckbox_) + 14);
  return bottomOf(box_);
}

// Runs on each appearance, so a note left over from an earlier press is hidden and a tick that was
// never stored is replaced by the stored value.
void WelcomeStep::didAppear() {
  agreementCheckbox_->setChecked(base::UserDefaults::standard().boolean(termsKey));
  gateNote_->hide();
}

void WelcomeStep::onPrimary() {
  if (!agreementCheckbox_->isChecked()) {
    gateNote_->show();
    return;
  }
  // Stored before the host is asked to move on, and stored even when there is no host any more.
  base::UserDefaults::standard().set(termsKey, true);
  gateNote_->hide();
  if (auto host = this->host()) host->next();
}

// Only hides the note. Unticking doesn't bring it back; that takes another press of the button.
void WelcomeStep::agreementToggled() {
  if (agreementCheckbox_->isChecked()) gateNote_->hide();
}

}  // namespace vexa
