#pragma once
// The one MP4 writer of the recorders: H.264 (libx264, High, "veryfast",
// a keyframe every 30 frames, time base 1/600) and AAC, muxed into
// fragmented MP4 so a file cut off by a crash still plays up to its last
// whole fragment. Not thread-safe: one caller, or one serial queue, at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace vexa {

class Mp4Writer {
 public:
  struct Options {
    int width = 0;   // odd sizes are padded to even with the edge's pixels
    int height = 0;
    bool audio = true;  // 48 kHz stereo AAC at 128 kbit/s
  };

  static Result<std::unique_ptr<Mp4Writer>> open(const std::string& path, const Options& options);
  ~Mp4Writer();

  // One BGRA frame (width × height × 4 bytes, rows without padding) at
  // `seconds` after the start; frames come in time order.
  Result<void> writeVideo(const std::uint8_t* bgra, double seconds);
  // Interleaved 16-bit stereo frames at 48 kHz, following the previous ones.
  Result<void> writeAudio(const std::int16_t* interleaved, int frames);
  // Flushes both encoders and writes the trailer; the writer takes nothing
  // more afterwards.
  Result<void> finish();

  struct Impl;

 private:
  explicit Mp4Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa
