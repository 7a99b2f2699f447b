#pragma once
// The error of the media layer and of the operations above it: a domain, an
// integer code and the description callers show. A failure of the FFmpeg
// libraries passes through as the domain "FFmpeg" with its AVERROR code.
#include <string>

#include "base/expected.h"

namespace vexa {

struct VideoError {
  std::string domain;
  int code = 0;
  std::string description;

  static constexpr const char* ffmpegDomain = "FFmpeg";
  static constexpr const char* opsDomain = "Vexa.VideoOps";
  static constexpr const char* narratorDomain = "Vexa.VideoNarrator";
  static constexpr const char* renderDomain = "Vexa.Render";

  static VideoError ffmpeg(int averror);
  static VideoError ops(int code, std::string description) { return {opsDomain, code, std::move(description)}; }
  static VideoError narrator(int code, std::string description) {
    return {narratorDomain, code, std::move(description)};
  }
  static VideoError render(int code, std::string description) { return {renderDomain, code, std::move(description)}; }
};

template <class T>
using VideoResult = Expected<T, VideoError>;

// Seconds as the shortest decimal that reads back to the same double, always
// with a fractional part: 2 is "2.0", 0.1 is "0.1".
std::string secondsText(double seconds);

}  // namespace vexa
