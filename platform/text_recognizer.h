#pragma once
// Reads the lines of text in an encoded still image. A backend reports each
// line's box in the form it knows: whole pixels from the top-left corner, or
// fractions of the image from the bottom-left corner.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa::platform {

struct PixelBox {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct NormalizedBox {
  double left = 0;
  double bottom = 0;
  double width = 0;
  double height = 0;
};

// One word of a line and where it is drawn.
struct RecognizedWord {
  std::string text;
  std::variant<PixelBox, NormalizedBox> box;
};

struct RecognizedLine {
  // The best candidate as the recogniser wrote it; none when it had none.
  std::optional<std::string> text;
  float confidence = 0;  // 0 to 1
  std::variant<PixelBox, NormalizedBox> box;
  // Left to right; empty from a recogniser that places only whole lines.
  std::vector<RecognizedWord> words{};
};

struct TextRecognition {
  enum class Outcome { recognized, undecodable, failed };
  Outcome outcome = Outcome::recognized;
  std::string failure;  // why, when the recogniser failed
  std::int64_t width = 0;
  std::int64_t height = 0;
  // None when the recogniser produced no result list at all.
  std::optional<std::vector<RecognizedLine>> lines;
};

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // Decodes the first image of the bytes and recognises its lines, as the
  // pixels are stored. Safe to call from several threads at once.
  virtual TextRecognition recognize(std::string_view imageBytes) = 0;
};

}  // namespace vexa::platform
