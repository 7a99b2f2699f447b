#pragma once
// Text read off a picture, line by line, with each line's box in whole
// pixels from the top-left corner; and those lines ranked against a query.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text_recognizer.h"

namespace vexa {

class EmbeddingEngine;

struct OCRElement {
  OCRElement(std::string text, float confidence, std::int64_t x, std::int64_t y, std::int64_t width,
             std::int64_t height)
      : text(std::move(text)), confidence(confidence), x(x), y(y), width(width), height(height) {}

  std::int64_t centerX() const { return x + width / 2; }
  std::int64_t centerY() const { return y + height / 2; }

  std::string text;
  float confidence = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Where the line's words are drawn, left to right; empty when the
  // recogniser placed only the whole line.
  struct Word {
    std::string text;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
  };
  std::vector<Word> words;
};

class VisionOCR {
 public:
  using Ranked = std::pair<OCRElement, float>;

  // Never fails outward: a failure is an empty list and a log line.
  static std::vector<OCRElement> recognize(std::string_view imageData);
  // By the engine's vectors while it is ready, else by the query's letters.
  static std::vector<Ranked> rankBySimilarity(const std::string& query, const std::vector<OCRElement>& elements,
                                              int limit, EmbeddingEngine& engine);

  // A box given as fractions of a W × H image from its bottom-left corner.
  static platform::PixelBox pixelBox(const platform::NormalizedBox& box, double imageWidth, double imageHeight);
};

}  // namespace vexa
