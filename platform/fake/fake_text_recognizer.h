#pragma once
// A recogniser that answers what a test gives it, whatever the image.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/text_recognizer.h"

namespace vexa::platform::fake {

// One line to answer: its text and its box in pixels from the top-left corner.
struct FakeLine {
  std::string text;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  float confidence = 0.9f;
};

class FakeTextRecognizer : public TextRecognizer {
 public:
  FakeTextRecognizer() = default;
  explicit FakeTextRecognizer(const std::vector<FakeLine>& lines) : answer(recognized(lines)) {}

  // Set before the recogniser is used.
  TextRecognition answer;
  std::atomic<int> calls = 0;

  TextRecognition recognize(std::string_view) override {
    ++calls;
    return answer;
  }

  static TextRecognition recognized(const std::vector<FakeLine>& lines) {
    TextRecognition recognition;
    recognition.width = 1280;
    recognition.height = 800;
    recognition.lines.emplace();
    for (const auto& line : lines)
      recognition.lines->push_back({line.text, line.confidence, PixelBox{line.x, line.y, line.width, line.height}});
    return recognition;
  }
};

}  // namespace vexa::platform::fake
