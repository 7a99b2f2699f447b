/*
 * Supplies the colours, fonts and styled text that widgets paint with, and a label that wraps such
 * text. Sizes are given in design points and converted to Qt's points in fontOf(), which the font
 * helpers here go through. A StyledText carries text, font, colour and line height, and document()
 * turns it into a QTextDocument. WrappingLabel keeps one such document and lays it out again for
 * whatever width is asked, so measuring and painting share the same layout state.
 */
#include "ui/vexa_design.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>

namespace vexa {

namespace {

// Qt's point is 1/72 inch and its screens have 96 logical dots per inch.
constexpr qreal kQtPointsPerDesignPoint = 72.0 / 96.0;

// A size of 12.5 design points becomes 12.5 × 0.75 = 9.375 Qt points, which is 12.5 logical pixels
// at 96 dots per inch.
QFont fontOf(const char* family, qreal points, QFont::Weight weight) {
  QFont font(QString::fromLatin1(family));
  font.setPointSizeF(points * kQtPointsPerDesignPoint);
  font.setWeight(weight);
  return font;
}

// Works on its own copy of the font; the spacing is an absolute amount added between letters, and
// a negative one tightens them.
QFont spaced(QFont font, qreal kerning) {
  font.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
  return font;
}

}  // namespace

namespace VexaUI {

// The alpha has to lie between 0 and 1; QColor::fromRgbF() gives an invalid colour for one
// outside.
QColor white(qreal alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

// Function-local statics: made once on first use, safely against a
// concurrent first read, and the same object on every read.
const QColor& background() {
  static const QColor colour = QColor::fromRgbF(0, 0, 0, 1);
  return colour;
}
const QColor& surface() {
  static const QColor colour = white(0.03);
  return colour;
}
const QColor& surfaceRaised() {
  static const QColor colour = white(0.05);
  return colour;
}
const QColor& border() {
  static const QColor colour = white(0.08);
  return colour;
}
const QColor& borderStrong() {
  static const QColor colour = white(0.14);
  return colour;
}
const QColor& hairline() {
  static const QColor colour = white(0.06);
  return colour;
}
const QColor& textPrimary() {
  static const QColor colour = white(0.94);
  return colour;
}
const QColor& textSecondary() {
  static const QColor colour = white(0.65);
  return colour;
}
const QColor& textTertiary() {
  static const QColor colour = white(0.40);
  return colour;
}
const QColor& textFaint() {
  static const QColor colour = white(0.26);
  return colour;
}
const QColor& success() {
  // Opaque, as are the two below, so the shade does not depend on what lies underneath, unlike the
  // translucent whites above.
  static const QColor colour = QColor::fromRgbF(0.70f, 0.96f, 0.72f, 1);
  return colour;
}
const QColor& danger() {
  static const QColor colour = QColor::fromRgbF(1.00f, 0.52f, 0.55f, 1);
  return colour;
}
const QColor& warning() {
  static const QColor colour = QColor::fromRgbF(0.98f, 0.80f, 0.38f, 1);
  return colour;
}

}  // namespace VexaUI

QTextCharFormat StyledText::charFormat() const {
  QTextCharFormat format;
  // Copies every property of the font, including those left at their defaults, so that none is
  // filled in from elsewhere.
  format.setFont(font, QTextCharFormat::FontPropertiesAll);
  format.setForeground(colour);
  return format;
}

QTextBlockFormat StyledText::blockFormat() const {
  QTextBlockFormat format;
  // Qt takes the proportion in percent: a multiple of 1.3 becomes 130. Without a multiple the
  // block keeps its normal line height.
  if (lineHeightMultiple)
    format.setLineHeight(*lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
  return format;
}

std::unique_ptr<QTextDocument> StyledText::document() const {
  auto document = std::make_unique<QTextDocument>();
  // Qt's default margin would shift the text from the widget's edge and add to every measured
  // size.
  document->setDocumentMargin(0);
  document->setDefaultFont(font);
  QTextCursor cursor(document.get());
  // Set before the text goes in: a newline in the text starts a new block, which takes over the
  // format of the current one.
  cursor.setBlockFormat(blockFormat());
  // Gives an empty block the right font too, so that empty text still has the height of one line.
  cursor.setBlockCharFormat(charFormat());
  cursor.insertText(text, charFormat());
  return document;
}

namespace VexaType {

QFont systemFont(qreal points, QFont::Weight weight) { return fontOf(kSystemFamily, points, weight); }

QFont monospacedSystemFont(qreal points, QFont::Weight weight) {
  return fontOf(kMonospacedFamily, points, weight);
}

// Undoes fontOf(): 9.375 / 0.75 = 12.5. The font must be sized in points, as one sized in pixels
// reports -1.
qreal points(const QFont& font) { return font.pointSizeF() / kQtPointsPerDesignPoint; }

StyledText headline(const QString& text, qreal size, const QColor& colour) {
  return {text, spaced(systemFont(size, QFont::DemiBold), -0.8), colour, -0.8, 0.96};
}

StyledText body(const QString& text, qreal size, QFont::Weight weight, const QColor& colour) {
  return {text, systemFont(size, weight), colour, 0, 1.3};
}

StyledText eyebrow(const QString& text, const QColor& colour, qreal size, qreal kerning) {
  // Full case mapping, the same in every locale: "straße" becomes "STRASSE".
  return {text.toUpper(), spaced(monospacedSystemFont(size, QFont::Medium), kerning), colour, kerning,
          std::nullopt};
}

StyledText mono(const QString& text, const QColor& colour) {
  return {text, spaced(monospacedSystemFont(10.5, QFont::Normal), 0.4), colour, 0.4, std::nullopt};
}

StyledText monoParagraph(const QString& text, const QColor& colour, qreal size) {
  return {text, monospacedSystemFont(size, QFont::Normal), colour, 0, 1.35};
}

WrappingLabel::WrappingLabel(const StyledText& text, Qt::Alignment alignment, qreal maxWidth,
                             QWidget* parent)
    : QWidget(parent), text_(text), alignment_(alignment), maxWidth_(maxWidth), document_(text.document()) {
  // Lines break between words only, so a single word wider than the label is not split.
  QTextOption option = document_->defaultTextOption();
  option.setAlignment(alignment);
  option.setWrapMode(QTextOption::WordWrap);
  document_->setDefaultTextOption(option);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Makes layouts ask heightForWidth(), without which a narrower label would not be given the
  // height for its extra lines.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

WrappingLabel::~WrappingLabel() = default;

void WrappingLabel::setText(const StyledText& text) {
  text_ = text;
  // Taken from the old document before it is replaced; a new one starts with default options and
  // would lose the alignment and wrap mode.
  QTextOption option = document_->defaultTextOption();
  document_ = text.document();
  document_->setDefaultTextOption(option);
  updateGeometry();
  update();
}

// The width set here stays in the document after the call, so any method that measures or draws
// must call this first. An unchanged width is skipped to spare a new layout.
void WrappingLabel::layOut(qreal width) const {
  if (document_->textWidth() != width) document_->setTextWidth(width);
}

QSize WrappingLabel::sizeHint() const {
  // The text's natural width, but never wider than the preferred maximum.
  layOut(-1);
  // A text width of -1 means no wrapping, so this is the width of the longest unbroken line.
  qreal natural = document_->idealWidth();
  // Rounded up so that the last word still fits: a natural width of 120.3 under a maximum of 300
  // gives 121.
  int width = int(std::ceil(std::min(natural, maxWidth_)));
  return {width, heightForWidth(width)};
}

// The zero width lets a layout squeeze the label below its preferred maximum.
QSize WrappingLabel::minimumSizeHint() const { return {0, heightForWidth(int(maxWidth_))}; }

int WrappingLabel::heightForWidth(int width) const {
  layOut(width);
  return int(std::ceil(document_->size().height()));
}

int WrappingLabel::lineCount(int width) const {
  layOut(width);
  document_->size();  // lays the text out
  int lines = 0;
  // Each paragraph is a block with its own lines, so the count is summed over the blocks.
  for (QTextBlock block = document_->begin(); block.isValid(); block = block.next())
    lines += block.layout()->lineCount();
  return lines;
}

void WrappingLabel::paintEvent(QPaintEvent*) {
  // A size query may have left the document at another width, so it is set back to the widget's
  // own before drawing.
  layOut(width());
  QPainter painter(this);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, text_.colour);
  document_->documentLayout()->draw(&painter, context);
}

std::unique_ptr<WrappingLabel> wrappingLabel(const StyledText& text, qreal maxWidth, Qt::Alignment alignment) {
  return std::make_unique<WrappingLabel>(text, alignment, maxWidth);
}

}  // namespace VexaType

}  // namespace vexa
