/*
 * Builds errors from FFmpeg codes and writes seconds as text.
 */
#include "video/video_error.h"

#include <charconv>

#include "platform/av_holders.h"

namespace vexa {

VideoError VideoError::ffmpeg(int averror) { return {ffmpegDomain, averror, av::errorText(averror)}; }

std::string secondsText(double seconds) {
  char digits[64];
  auto end = std::to_chars(digits, digits + sizeof digits, seconds).ptr;
  std::string text(digits, end);
  // Exponents, inf and nan are left alone: 1e+30 gets no suffix.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace vexa
