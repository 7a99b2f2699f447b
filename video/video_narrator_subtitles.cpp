/*
 * Groups timed words into phrases and draws a phrase as one image of coloured words on a dark
 * pill. Entries are read first, unreadable ones being dropped, and the remaining words gather
 * until a mark or the length limit closes the phrase. Drawing takes its measures from the render
 * height, and the image size follows from the measured words. Measuring and painting use the same
 * font and resolution, so the widths agree.
 */
#include "video/video_narrator_subtitles.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "video/video_narrator_script.h"

namespace vexa::VideoNarratorCoordinator {
namespace {

// Images and measurements at 72 dots per inch, where a point is a pixel, so
// the font's fractional size is kept exactly.
constexpr int kDotsPerMeterAt72Dpi = 2835;

// 72 / 0.0254 is 2834.6 dots per metre, set as 2835. The pixels start uninitialised, so whoever
// paints must fill the image first.
QImage imageAt72Dpi(int width, int height) {
  QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
  image.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
  image.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
  return image;
}

// Measuring against the probe takes its resolution instead of the screen's. One pixel is enough,
// as nothing is drawn on it.
QFontMetricsF metricsOf(const QFont& font) {
  static const QImage probe = imageAt72Dpi(1, 1);
  return QFontMetricsF(font, &probe);
}

// Looks at the last byte alone, so a closing quote after a full stop hides the stop.
bool endsWith(const std::string& text, std::string_view marks) {
  return !text.empty() && marks.find(text.back()) != std::string_view::npos;
}

std::optional<double> seconds(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

// The floor of 18 holds up to a height of 562.5; at 720 the font size is 23.04. The values follow
// the order of the struct's fields.
SubtitleLayout SubtitleLayout::forRenderHeight(double height) {
  double f = std::max(18.0, height * 0.032);
  return {f, 0.9 * f, 0.5 * f, 0.4 * f, 0.35 * f};
}

std::optional<Entry> entry(const json& wordEntry) {
  if (!wordEntry.is_object()) return std::nullopt;
  // In the word list "t" is the word itself, not a time as in the script and the pauses.
  auto text = wordEntry.find("t");
  if (text == wordEntry.end() || !text->is_string()) return std::nullopt;
  auto s = seconds(wordEntry, "s"), e = seconds(wordEntry, "e");
  if (!s || !e) return std::nullopt;
  QColor color(255, 255, 255);
  // The name is looked up as written, without the lower-casing annotations get.
  if (auto emphasis = wordEntry.find("emphasize"); emphasis != wordEntry.end() && emphasis->is_string())
    color = colorNamed(emphasis->get_ref<const std::string&>()).value_or(color);
  return Entry{text->get<std::string>(), *s, *e, color};
}

// A sentence mark closes a phrase at once, a comma only from the third word, and the fifth word in
// any case. Twelve plain words give phrases of 5, 5 and 2.
std::vector<SubtitlePhrase> buildSubtitlePhrases(const std::vector<json>& wordEntries) {
  std::vector<SubtitlePhrase> phrases;
  std::vector<Entry> group;
  // Needs a non-empty group, since it reads the first and last word, and leaves the group empty
  // for the next phrase.
  auto close = [&] {
    SubtitlePhrase phrase{group.front().s, group.back().e, {}};
    for (auto& word : group) phrase.words.emplace_back(std::move(word.text), word.color);
    phrases.push_back(std::move(phrase));
    group.clear();
  };
  for (const auto& wordEntry : wordEntries) {
    auto word = entry(wordEntry);
    if (!word) continue;
    group.push_back(std::move(*word));
    const auto& text = group.back().text;
    // The size already counts this word. close() clears the group, so `text` must not be used
    // after it.
    if (endsWith(text, ".!?") || (endsWith(text, ",") && group.size() >= 3) || group.size() >= 5) close();
  }
  // Words left without a closing mark still form a phrase.
  if (!group.empty()) close();
  return phrases;
}

QFont subtitleFont(double pixelSize) {
  QFont font(QStringLiteral("Helvetica Neue"));
  font.setWeight(QFont::Medium);
  // The point size may be fractional, while QFont's pixel size takes whole numbers only.
  font.setPointSizeF(pixelSize);
  // Unhinted, so widths scale with the size rather than snap to the pixel grid.
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

Token makeToken(const std::string& text, const QColor& color, const QFont& font) {
  QString word = QString::fromStdString(text);
  return {word, color, std::ceil(metricsOf(font).horizontalAdvance(word))};
}

std::optional<QImage> renderSubtitleImage(const SubtitlePhrase& phrase, int renderWidth, int renderHeight) {
  // Without this check the unsigned tokens.size() - 1 below would wrap around for a phrase with no
  // words.
  if (phrase.words.empty() || !QGuiApplication::instance()) return std::nullopt;
  const auto layout = SubtitleLayout::forRenderHeight(renderHeight);
  const QFont font = subtitleFont(layout.fontSize);
  std::vector<Token> tokens;
  for (const auto& [text, color] : phrase.words) tokens.push_back(makeToken(text, color, font));

  double textWidth = layout.wordGap * static_cast<double>(tokens.size() - 1);
  for (const auto& token : tokens) textWidth += token.width;
  const auto metrics = metricsOf(font);
  const double lineHeight = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
  const double pillWidth = textWidth + 2 * layout.horizontalPadding;
  const double pillHeight = lineHeight + 2 * layout.verticalPadding;
  const double widest = renderWidth * 0.92;
  // Only ever shrinks: a 2000 pixel pill in a 1280 pixel render may take 1177.6, a scale of
  // 0.5888.
  const double scale = widest < pillWidth ? widest / pillWidth : 1.0;

  QImage image = imageAt72Dpi(std::max(1, static_cast<int>(std::ceil(pillWidth * scale))),
                              std::max(1, static_cast<int>(std::ceil(pillHeight * scale))));
  if (image.isNull()) return std::nullopt;
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  // From here on coordinates are those of the unscaled pill, so padding, corners and text shrink
  // together.
  if (scale != 1.0) painter.scale(scale, scale);

  QPainterPath pill;
  pill.setFillRule(Qt::WindingFill);
  pill.addRoundedRect(QRectF(0, 0, pillWidth, pillHeight), layout.cornerRadius, layout.cornerRadius);
  painter.fillPath(pill, QColor::fromRgbF(0, 0, 0, 0.92f));

  // The baseline sits the vertical padding plus the descent above the bottom.
  double x = layout.horizontalPadding;
  const double baseline = pillHeight - (layout.verticalPadding + metrics.descent());
  painter.setFont(font);
  for (size_t i = 0; i < tokens.size(); ++i) {
    painter.setPen(tokens[i].color);
    painter.drawText(QPointF(x, baseline), tokens[i].text);
    x += tokens[i].width + (i + 1 < tokens.size() ? layout.wordGap : 0);
  }
  // The painter points at the local image, so painting ends before the image is returned.
  painter.end();
  return image;
}

}  // namespace vexa::VideoNarratorCoordinator
