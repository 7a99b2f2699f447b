#pragma once
// The one dark look of Vexa's windows: colour and radius tokens, and the text
// styles every window takes its text from.
//
// Sizes are design points. At device pixel ratio 1 a point is a pixel, while
// Qt's own point is 4/3 of a pixel at the standard 96 dpi, so fonts are made
// through `systemFont` and `monospacedSystemFont`, which size the em in design
// points; `points` reads a font's size back in the same unit.
#include <QColor>
#include <QFont>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QWidget>
#include <memory>
#include <optional>

class QTextDocument;

namespace vexa {

namespace VexaUI {

const QColor& background();
const QColor& surface();
const QColor& surfaceRaised();
const QColor& border();
const QColor& borderStrong();
const QColor& hairline();
const QColor& textPrimary();
const QColor& textSecondary();
const QColor& textTertiary();
const QColor& textFaint();
const QColor& success();
const QColor& danger();
const QColor& warning();

inline constexpr qreal cardRadius = 10;
inline constexpr qreal controlRadius = 8;

// White with only its alpha replaced.
QColor white(qreal alpha);

}  // namespace VexaUI

// Text with one style over its whole length: font, colour, letter spacing
// and, for paragraphs, a line-height multiple. The font carries the spacing
// too, in Qt's steps of 1/64 pixel.
struct StyledText {
  QString text;
  QFont font;
  QColor colour;
  qreal kerning = 0;
  std::optional<qreal> lineHeightMultiple;

  QTextCharFormat charFormat() const;
  // Only the line-height multiple is set; empty without one.
  QTextBlockFormat blockFormat() const;
  // The text as rich text: one block per paragraph, no margins.
  std::unique_ptr<QTextDocument> document() const;
};

namespace VexaType {

inline constexpr const char* kSystemFamily = "DejaVu Sans";
inline constexpr const char* kMonospacedFamily = "DejaVu Sans Mono";

QFont systemFont(qreal points, QFont::Weight weight);
QFont monospacedSystemFont(qreal points, QFont::Weight weight);
qreal points(const QFont& font);

StyledText headline(const QString& text, qreal size, const QColor& colour = VexaUI::textPrimary());
StyledText body(const QString& text, qreal size, QFont::Weight weight = QFont::Normal,
                const QColor& colour = VexaUI::textSecondary());
StyledText eyebrow(const QString& text, const QColor& colour, qreal size = 9.5, qreal kerning = 2.2);
StyledText mono(const QString& text, const QColor& colour);
StyledText monoParagraph(const QString& text, const QColor& colour, qreal size);

// A label that wraps by words to at most `maxWidth`, with no line limit and
// no ellipsis, and grows in height with its text.
class WrappingLabel : public QWidget {
 public:
  WrappingLabel(const StyledText& text, Qt::Alignment alignment, qreal maxWidth,
                QWidget* parent = nullptr);
  ~WrappingLabel() override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  const StyledText& text() const { return text_; }
  // A status line that its owner rewrites keeps its place and wrapping.
  void setText(const StyledText& text);
  qreal maxWidth() const { return maxWidth_; }
  Qt::Alignment alignment() const { return alignment_; }
  // Lines the text takes at `width`.
  int lineCount(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void layOut(qreal width) const;

  StyledText text_;
  Qt::Alignment alignment_;
  qreal maxWidth_;
  std::unique_ptr<QTextDocument> document_;
};

std::unique_ptr<WrappingLabel> wrappingLabel(const StyledText& text, qreal maxWidth,
                                             Qt::Alignment alignment = Qt::AlignLeft);

}  // namespace VexaType

}  // namespace vexa
