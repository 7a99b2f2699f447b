/*
 * Checks the colour tokens, the text style factories, the wrapping label and the rendered look of
 * the styles. Expected values are written out as numbers in tables, so a change to a token or a
 * factory default shows up as a failure named by its row. The table tests build all rows first and
 * then loop, with `SCOPED_TRACE` giving the row's name. Tests that make fonts or widgets call
 * `screens::offscreenApplication()` first, because Qt needs an application object for both.
 */
#include "ui/vexa_design.h"

#include <gtest/gtest.h>

#include <QTextDocument>
#include <QVBoxLayout>

#include "base/test_paths.h"
#include "tests/support/screenshot_harness.h"

namespace vexa {
namespace {

// At about 0.0039 the tolerance still tells the closest alphas apart, such as 0.05 for
// `surfaceRaised` and 0.06 for `hairline`.
constexpr double kComponent = 1.0 / 255;  // QColor keeps 16 bits; far finer than this

// Holds a reference to the colour the accessor returned, next to the components expected of it,
// each from 0 to 1.
struct Token {
  const char* name;
  const QColor& colour;
  double red, green, blue, alpha;
};

TEST(VexaDesignTest, ColourTokensAreWhiteAtTheirAlphasOrTheThreeAccents) {
  const Token tokens[] = {
      {"background", VexaUI::background(), 0, 0, 0, 1},
      {"surface", VexaUI::surface(), 1, 1, 1, 0.03},
      {"surfaceRaised", VexaUI::surfaceRaised(), 1, 1, 1, 0.05},
      {"border", VexaUI::border(), 1, 1, 1, 0.08},
      {"borderStrong", VexaUI::borderStrong(), 1, 1, 1, 0.14},
      {"hairline", VexaUI::hairline(), 1, 1, 1, 0.06},
      {"textPrimary", VexaUI::textPrimary(), 1, 1, 1, 0.94},
      {"textSecondary", VexaUI::textSecondary(), 1, 1, 1, 0.65},
      {"textTertiary", VexaUI::textTertiary(), 1, 1, 1, 0.40},
      {"textFaint", VexaUI::textFaint(), 1, 1, 1, 0.26},
      {"success", VexaUI::success(), 0.70, 0.96, 0.72, 1},
      {"danger", VexaUI::danger(), 1.00, 0.52, 0.55, 1},
      {"warning", VexaUI::warning(), 0.98, 0.80, 0.38, 1},
  };
  for (const auto& token : tokens) {
    SCOPED_TRACE(token.name);
    EXPECT_NEAR(token.colour.redF(), token.red, kComponent);
    EXPECT_NEAR(token.colour.greenF(), token.green, kComponent);
    EXPECT_NEAR(token.colour.blueF(), token.blue, kComponent);
    EXPECT_NEAR(token.colour.alphaF(), token.alpha, kComponent);
  }
  // Compares addresses, not colours: two calls must hand back the same object, which is what lets
  // callers keep the reference.
  EXPECT_EQ(&VexaUI::surface(), &VexaUI::surface()) << "one shared colour per token";
  EXPECT_EQ(VexaUI::cardRadius, 10);
  EXPECT_EQ(VexaUI::controlRadius, 8);
}

// One row of the factory table. An empty `lineHeight` means the style must leave the line height
// unset, not set it to 100 percent.
struct Style {
  const char* name;
  StyledText text;
  QString expectedText;
  const char* family;
  double size;
  QFont::Weight weight;
  double kerning;
  std::optional<double> lineHeight;
  const QColor& colour;
};

// Rows with default arguments pin the defaults, and rows with explicit ones show that they are
// passed through. The eyebrow "straße" must become "STRASSE": upper-casing may lengthen the text,
// so a letter-by-letter mapping would fail here.
TEST(VexaDesignTest, EachFactorySetsItsFontSpacingLineHeightAndColour) {
  screens::offscreenApplication();
  const QColor& accent = VexaUI::success();
  const Style styles[] = {
      {"headline", VexaType::headline("Hello", 28), "Hello", VexaType::kSystemFamily, 28, QFont::DemiBold,
       -0.8, 0.96, VexaUI::textPrimary()},
      {"body", VexaType::body("Hello", 13), "Hello", VexaType::kSystemFamily, 13, QFont::Normal, 0, 1.3,
       VexaUI::textSecondary()},
      {"body, medium", VexaType::body("Hello", 13, QFont::Medium, accent), "Hello", VexaType::kSystemFamily,
       13, QFont::Medium, 0, 1.3, accent},
      {"eyebrow", VexaType::eyebrow("straße", VexaUI::textFaint()), "STRASSE", VexaType::kMonospacedFamily,
       9.5, QFont::Medium, 2.2, std::nullopt, VexaUI::textFaint()},
      {"eyebrow, sized", VexaType::eyebrow("Step 2", accent, 11, 1), "STEP 2", VexaType::kMonospacedFamily,
       11, QFont::Medium, 1, std::nullopt, accent},
      {"mono", VexaType::mono("key", accent), "key", VexaType::kMonospacedFamily, 10.5, QFont::Normal, 0.4,
       std::nullopt, accent},
      {"monoParagraph", VexaType::monoParagraph("a\nb", accent, 11), "a\nb", VexaType::kMonospacedFamily, 11,
       QFont::Normal, 0, 1.35, accent},
      {"empty eyebrow", VexaType::eyebrow("", accent), "", VexaType::kMonospacedFamily, 9.5, QFont::Medium,
       2.2, std::nullopt, accent},
  };
  for (const auto& style : styles) {
    SCOPED_TRACE(style.name);
    const StyledText& t = style.text;
    EXPECT_EQ(t.text, style.expectedText);
    EXPECT_EQ(t.font.family(), QString::fromLatin1(style.family));
    // At 96 dpi, 28 design points are 21 of Qt's own points; reading the font back must give 28
    // again.
    EXPECT_DOUBLE_EQ(VexaType::points(t.font), style.size);
    EXPECT_EQ(t.font.weight(), style.weight);
    EXPECT_DOUBLE_EQ(t.kerning, style.kerning);
    // The struct keeps the exact spacing but the font rounds it: 2.2 is 140.8 steps of 1/64, so
    // the font can only hold a neighbour such as 141/64, about 2.203.
    EXPECT_NEAR(t.font.letterSpacing(), style.kerning, 1.0 / 64) << "Qt keeps 1/64 pixel";
    // A font whose spacing was never set reports Qt's default percentage type, so the type is
    // checked only for styles that have spacing.
    if (style.kerning != 0) {
      EXPECT_EQ(t.font.letterSpacingType(), QFont::AbsoluteSpacing);
    }
    EXPECT_EQ(t.lineHeightMultiple.has_value(), style.lineHeight.has_value());
    if (style.lineHeight) {
      EXPECT_DOUBLE_EQ(*t.lineHeightMultiple, *style.lineHeight);
      EXPECT_EQ(t.blockFormat().lineHeightType(), QTextBlockFormat::ProportionalHeight);
      // Qt takes proportional heights in percent, so a multiple of 1.3 must arrive as 130.
      EXPECT_DOUBLE_EQ(t.blockFormat().lineHeight(), *style.lineHeight * 100);
    } else {
      // Asks whether the property exists, since an unset line height would read as 0 and look like
      // a value.
      EXPECT_FALSE(t.blockFormat().hasProperty(QTextFormat::LineHeight));
    }
    EXPECT_EQ(t.colour, style.colour);
    EXPECT_EQ(t.charFormat().foreground().color(), style.colour);
    // Each line of "a\nb" becomes a block of its own, and plain text joins blocks with a newline,
    // so the input must come back unchanged.
    EXPECT_EQ(t.document()->toPlainText(), style.expectedText);
  }
}

// Lengthens the text one sentence at a time and compares each label with the previous one. Lines
// are counted at the hinted width, so the hint's width and height must belong to the same
// wrapping.
TEST(VexaDesignTest, AWrappingLabelGrowsLineByLineWithinItsWidth) {
  screens::offscreenApplication();
  const QString sentence = "Vexa reads the screen and drives the desktop for your agents. ";
  int lastHeight = 0;
  int lastLines = 0;
  for (int sentences = 1; sentences <= 8; ++sentences) {
    SCOPED_TRACE(sentences);
    auto label = VexaType::wrappingLabel(VexaType::body(sentence.repeated(sentences), 13), 320);
    QSize hint = label->sizeHint();
    EXPECT_LE(hint.width(), 320);
    int lines = label->lineCount(hint.width());
    EXPECT_GE(lines, lastLines);
    EXPECT_GE(hint.height(), lastHeight);
    // Both counters start at 0, so the first pass also proves that a single line has some height.
    if (lines > lastLines) {
      EXPECT_GT(hint.height(), lastHeight) << "every new line adds height";
    }
    lastHeight = hint.height();
    lastLines = lines;
  }
  EXPECT_GE(lastLines, 8) << "no line limit";
  EXPECT_EQ(VexaType::wrappingLabel(VexaType::body("short", 13), 320)->lineCount(320), 1);
  EXPECT_EQ(VexaType::wrappingLabel(VexaType::body("short", 13), 320)->alignment(), Qt::AlignLeft);
}

TEST(VexaDesignTest, TheFiveTextStylesMatchTheirReference) {
  screens::offscreenApplication();
  auto* column = new QWidget;
  column->setFixedWidth(360);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  const StyledText styles[] = {
      VexaType::eyebrow("Step 3 of 6", VexaUI::textFaint()),
      VexaType::headline("Give Vexa the keys", 28),
      VexaType::body("Vexa reads the screen and drives the desktop for your coding agents, and it asks "
                     "before it records anything.",
                     13),
      VexaType::mono("sk-live-3f9c…a21e", VexaUI::textTertiary()),
      VexaType::monoParagraph("claude mcp add vexa \\\n  http://127.0.0.1:19820/mcp", VexaUI::success(), 11),
  };
  // `release()` gives up ownership because the layout, already installed on `column`, makes each
  // label a child of it. The limit of 360 equals the column's fixed width.
  for (const auto& style : styles) layout->addWidget(VexaType::wrappingLabel(style, 360).release());
  auto host = screens::onBackground(column);
  EXPECT_TRUE(screens::matchesReference(*host, "text-styles", vexa::testing::testDataDir() + "/screens"));
}

}  // namespace
}  // namespace vexa
