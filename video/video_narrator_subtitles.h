#pragma once
// Word-timed subtitles: the timed word list grouped into short phrases, and
// each phrase drawn once as a dark rounded pill with its words in colour,
// sized from the render height and shrunk as a whole to fit the width.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vexa::VideoNarratorCoordinator {

struct Entry {
  std::string text;
  double s = 0;  // seconds on the output timeline
  double e = 0;
  QColor color;
};

struct SubtitlePhrase {
  double tStart = 0;  // the first word's start
  double tEnd = 0;    // the last word's end
  std::vector<std::pair<std::string, QColor>> words;
};

struct Token {
  QString text;
  QColor color;
  double width = 0;  // the word's advance, rounded up
};

// The measures of one image, all from the font size.
struct SubtitleLayout {
  double fontSize = 0;
  double horizontalPadding = 0;
  double verticalPadding = 0;
  double cornerRadius = 0;
  double wordGap = 0;
  static SubtitleLayout forRenderHeight(double height);
};

// A word entry of the timed word list; nothing without a text "t" and
// numeric "s" and "e". Unknown or absent colours are white.
std::optional<Entry> entry(const json& wordEntry);
std::vector<SubtitlePhrase> buildSubtitlePhrases(const std::vector<json>& wordEntries);

// "Helvetica Neue", medium, at `pixelSize` pixels; fontconfig picks what is installed.
QFont subtitleFont(double pixelSize);
Token makeToken(const std::string& text, const QColor& color, const QFont& font);
// Premultiplied RGBA; nothing for a phrase without words, or when no
// application with fonts is running.
std::optional<QImage> renderSubtitleImage(const SubtitlePhrase& phrase, int renderWidth, int renderHeight);

}  // namespace vexa::VideoNarratorCoordinator
