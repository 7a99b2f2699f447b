#pragma once
// An edit composition: tracks of segments, each showing a range of a source
// file's track over a range of the composition's timeline. Inserting moves
// later material later; inserting past the end leaves an empty stretch
// before the new material; scaling a range stretches or squeezes what lies
// in it and moves what follows.
#include <deque>
#include <optional>
#include <vector>

#include "video/asset.h"

namespace vexa {

enum class MediaKind { video, audio };

struct CompositionSegment {
  std::optional<Asset> source;  // none: an empty stretch
  MediaTimeRange sourceRange;   // on the source's own timeline
  MediaTimeRange targetRange;   // on the composition's timeline
  bool isEmpty() const { return !source; }
};

class CompositionTrack {
 public:
  explicit CompositionTrack(MediaKind kind) : kind_(kind) {}

  MediaKind kind() const { return kind_; }
  const std::vector<CompositionSegment>& segments() const { return segments_; }
  MediaTime duration() const;

  // `range` of the source's track of this track's kind, placed at `at`.
  // A source without such a track fails with AVERROR_STREAM_NOT_FOUND.
  VideoResult<void> insertTimeRange(MediaTimeRange range, const Asset& source, MediaTime at);
  void insertEmptyTimeRange(MediaTimeRange range);
  void scaleTimeRange(MediaTimeRange range, MediaTime toDuration);

  // Sound: the gain this track is mixed with.
  float volume = 1.0f;

 private:
  // Cuts the segment that spans `at` in two, so a segment boundary lies there.
  void splitAt(MediaTime at);
  void insertSegment(CompositionSegment segment);

  MediaKind kind_;
  std::vector<CompositionSegment> segments_;
};

class Composition {
 public:
  CompositionTrack& addTrack(MediaKind kind);
  // Tracks stay where they are when more are added.
  std::deque<CompositionTrack>& tracks() { return tracks_; }
  const std::deque<CompositionTrack>& tracks() const { return tracks_; }
  // The longest track's.
  MediaTime duration() const;
  // The first track of that kind, if any.
  const CompositionTrack* firstTrack(MediaKind kind) const;
  // Every track's part of `range` lasts `toDuration` afterwards.
  void scaleTimeRange(MediaTimeRange range, MediaTime toDuration);

 private:
  std::deque<CompositionTrack> tracks_;
};

// t × num ÷ den, exact up to the nearest tick of t's timescale.
MediaTime scaled(MediaTime t, MediaTime num, MediaTime den);

}  // namespace vexa
