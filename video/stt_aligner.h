#pragma once
// The speech of an audio or video file as timed words, through the platform's
// speech recogniser, and such words grouped into caption lines. Every call
// owns its recognition; nothing is kept between calls.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/speech_recognizer.h"

namespace vexa {

struct WordTiming {
  std::string word;  // as the recogniser wrote it
  double start = 0;  // seconds from the start of the file
  double end = 0;
  friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

namespace STTAligner {

struct Line {
  double start = 0;
  double end = 0;
  std::string text;
  friend bool operator==(const Line&, const Line&) = default;
};

// The quiet time after the latest final result before the words go back.
inline constexpr std::chrono::milliseconds kSettleDelay{2500};

// Asks for permission (the platform may show its prompt) and waits for it.
platform::SpeechAuthorizationStatus requestAuthorization();

// Blocks until the recognition has settled or failed. The words come back
// sorted by start; nothing means recognition could not start, or failed
// before any word was heard. Never throws.
std::optional<std::vector<WordTiming>> align(const std::filesystem::path& audioURL, std::string_view locale = "en-US",
                                             std::chrono::milliseconds settle = kSettleDelay);

std::vector<Line> groupIntoLines(const std::vector<WordTiming>& words);

}  // namespace STTAligner
}  // namespace vexa
