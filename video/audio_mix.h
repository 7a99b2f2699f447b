#pragma once
// The sound of a composition as one buffer: every audio segment decoded,
// resampled by libswresample to 44.1 kHz stereo, brought to its target
// length by libavfilter's atempo (the pitch stays), scaled by its track's
// volume and summed with 16-bit saturation.
#include <cstdint>
#include <vector>

#include "recording/mp4_writer.h"
#include "video/composition.h"

namespace vexa {

inline constexpr int kMixSampleRate = 44100;

// Interleaved stereo frames covering the composition's duration; empty when
// no audio track holds any material.
VideoResult<std::vector<std::int16_t>> mixAudio(const Composition& composition);

// The range of the source's first audio stream at 44.1 kHz stereo.
VideoResult<std::vector<std::int16_t>> decodeAudio(const Asset& source, MediaTimeRange range);

// Plays `pcm` `factor` times as fast with the pitch kept (atempo, chained for
// factors outside 0.5–2).
VideoResult<std::vector<std::int16_t>> changeTempo(const std::vector<std::int16_t>& pcm, double factor);

// A mix handed to a movie writer in time order, a frame's worth at a time.
class MixFeed {
 public:
  explicit MixFeed(std::vector<std::int16_t> mix) : mix_(std::move(mix)) {}
  bool empty() const { return mix_.empty(); }
  // Writes what lies before `seconds` and was not written yet.
  Result<void> writeUntil(Mp4Writer& writer, double seconds);

 private:
  std::vector<std::int16_t> mix_;
  std::size_t written_ = 0;  // stereo frames
};

}  // namespace vexa
