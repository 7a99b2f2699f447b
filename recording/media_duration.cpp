/*
 * Opens a media file with FFmpeg, probes its streams, and takes the container's overall duration
 * or, failing that, the longest stream's. A file that can't be opened or probed gives nothing.
 */
#include "recording/media_duration.h"

#include "platform/av_holders.h"

namespace vexa {

std::optional<double> mediaDurationSeconds(const std::string& path) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  av::InputFormat format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    return static_cast<double>(format->duration) / AV_TIME_BASE;
  // Some containers state the length only per stream.
  std::optional<double> longest;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) continue;
    // Stream durations count in the stream's own time base: 90000 ticks of 1/45000 s make 2.0
    // seconds.
    double seconds = stream->duration * av_q2d(stream->time_base);
    if (!longest || seconds > *longest) longest = seconds;
  }
  return longest;
}

}  // namespace vexa
