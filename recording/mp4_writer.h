#pragma once
// The one MP4 writer of the system: H.264 (libx264, High, yuv420p, no
// B-frames, time base 1/600) and AAC.
//
// A recording (the default) is muxed as fragmented MP4 so a file cut off by a
// crash still plays up to its last whole fragment: "veryfast", a keyframe
// every 30 frames, 48 kHz AAC at 128 kbit/s. A finished movie (`movie`) is
// the edited export: libx264 at a fixed quality, 44.1 kHz AAC at 192 kbit/s,
// one index at the front of the file (+faststart), and a last frame that
// lasts until the end the caller gives; or, given an average bit rate, at
// that rate with its index at the end.
//
// Not thread-safe: one caller, or one serial queue, at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

struct AVFrame;

namespace vexa {

class Mp4Writer {
 public:
  struct Options {
    int width = 0;  // odd sizes are padded to even with the edge's pixels
    int height = 0;
    bool audio = true;  // stereo AAC
    bool movie = false;
    int frameRate = 30;  // the encoder's rate control and keyframe spacing
    // A movie encoded at this average rate (bits a second) instead of the
    // fixed quality, with a keyframe at least every `maxKeyframeInterval`
    // frames and its index at the end of the file.
    std::int64_t averageBitRate = 0;
    int maxKeyframeInterval = 0;
    // Ticks a second of the video's timestamps; finer than the frames are apart.
    int videoTimescale = 600;
    // For tests: after this many packets the muxer fails the way a full disk
    // does, without a library error code.
    int failAfterPackets = -1;
  };

  // The export's encoder settings, the same for every finished movie.
  static constexpr int movieCrf = 18;
  static constexpr const char* moviePreset = "medium";
  static constexpr int movieSampleRate = 44100;
  static constexpr int movieAudioBitRate = 192'000;
  static constexpr int recordingSampleRate = 48000;

  // A failure of the libraries leaves its AVERROR code in `libraryError`
  // when given (0 for any other failure).
  static Result<std::unique_ptr<Mp4Writer>> open(const std::string& path, const Options& options,
                                                 int* libraryError = nullptr);
  ~Mp4Writer();

  // One BGRA frame (width × height × 4 bytes, rows of `stride` bytes, or
  // without padding when 0) at `seconds` after the start; frames come in
  // time order.
  Result<void> writeVideo(const std::uint8_t* bgra, double seconds, int stride = 0);
  // A decoded picture in any pixel format. One of the writer's own size is
  // converted as it is; one of another size is scaled to fit, its aspect
  // kept, with black bars around it.
  Result<void> writePicture(const AVFrame* frame, double seconds);
  // The previous frame once more, at `seconds`, without converting it again.
  Result<void> repeatVideo(double seconds);
  // Interleaved 16-bit stereo frames at sampleRate(), following the previous ones.
  Result<void> writeAudio(const std::int16_t* interleaved, int frames);
  // Flushes both encoders and writes the trailer; the writer takes nothing
  // more afterwards. A movie's last frame lasts until `endSeconds` when given.
  Result<void> finish(std::optional<double> endSeconds = std::nullopt);

  int sampleRate() const;
  // The encoder's target bit rate in bits a second; 0 for a movie, which
  // encodes at a fixed quality.
  std::int64_t videoBitRate() const;
  // The length in seconds of the media file at `path`, as its container
  // tells it; none when it cannot be read or tells none.
  static std::optional<double> fileDuration(const std::string& path);
  // The AVERROR code of the first failure, 0 when the failure was none of the
  // library's (or there was none).
  int libraryError() const;

  struct Impl;

 private:
  explicit Mp4Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa
