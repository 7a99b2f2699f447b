/*
 * Edits tracks as ordered lists of segments, each pairing a source range with a timeline range.
 * Inserting and scaling both cut at the times involved first, so that afterwards they only move or
 * resize whole segments. The order of the list matters: a track's duration is read off its last
 * segment. Scaling a composition applies the same range to each track, which keeps picture and
 * sound in step.
 */
#include "video/composition.h"

#include <algorithm>

extern "C" {
#include <libavutil/error.h>
}

namespace vexa {

MediaTime scaled(MediaTime t, MediaTime num, MediaTime den) {
  using Wide = __int128;
  // Works on whole ticks in 128 bits, as a product of two 64-bit values would overflow 64.
  Wide top = static_cast<Wide>(t.value) * num.value * den.timescale;
  Wide bottom = static_cast<Wide>(num.timescale) * den.value;
  // A zero divisor, such as a den of no length, hands t back unscaled.
  if (bottom == 0) return t;
  if (bottom < 0) top = -top, bottom = -bottom;
  Wide half = bottom / 2;
  // Integer division cuts towards zero, so half the divisor is added first and negatives are
  // rounded as their mirror image. One tick times 1/2 gives (1 + 1) / 2 = 1, and minus one tick
  // gives -1.
  Wide q = top >= 0 ? (top + half) / bottom : -((-top + half) / bottom);
  return {static_cast<std::int64_t>(q), t.timescale};
}

MediaTime CompositionTrack::duration() const {
  return segments_.empty() ? MediaTime::zero() : segments_.back().targetRange.end();
}

void CompositionTrack::splitAt(MediaTime at) {
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    auto& segment = segments_[i];
    // Both comparisons are strict: a time on an existing boundary or outside the track changes
    // nothing, so no zero-length piece arises.
    if (!(segment.targetRange.start < at && at < segment.targetRange.end())) continue;
    MediaTime intoTarget = at - segment.targetRange.start;
    // The cut falls at the same proportion of the source. For 4 s of source shown over 2 s, a cut
    // 0.5 s in lies 1 s into the source, and the tail keeps 3 s over 1.5 s.
    MediaTime intoSource =
        segment.isEmpty() ? intoTarget : scaled(intoTarget, segment.sourceRange.duration, segment.targetRange.duration);
    CompositionSegment tail = segment;
    tail.targetRange = {at, segment.targetRange.end() - at};
    tail.sourceRange = {segment.sourceRange.start + intoSource, segment.sourceRange.duration - intoSource};
    segment.targetRange.duration = intoTarget;
    segment.sourceRange.duration = intoSource;
    // Inserting can move the elements and leave the reference dangling, so the head is shortened
    // before this.
    segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
    return;
  }
}

void CompositionTrack::insertSegment(CompositionSegment segment) {
  MediaTime at = segment.targetRange.start;
  MediaTime end = duration();
  if (end < at) {
    CompositionSegment gap;
    gap.targetRange = {end, at - end};
    gap.sourceRange = gap.targetRange;
    segments_.push_back(std::move(gap));
  }
  splitAt(at);
  auto position = std::find_if(segments_.begin(), segments_.end(),
                               [&](const CompositionSegment& s) { return s.targetRange.start >= at; });
  // Shifted before the insert, which invalidates the iterators and would otherwise put the new
  // segment among those moved.
  for (auto later = position; later != segments_.end(); ++later)
    later->targetRange.start = later->targetRange.start + segment.targetRange.duration;
  segments_.insert(position, std::move(segment));
}

VideoResult<void> CompositionTrack::insertTimeRange(MediaTimeRange range, const Asset& source, MediaTime at) {
  bool has = kind_ == MediaKind::video ? source.videoTrack.has_value() : source.audioTrack.has_value();
  if (!has) return VideoError::ffmpeg(AVERROR_STREAM_NOT_FOUND);
  if (range.duration <= MediaTime::zero()) return {};
  insertSegment({source, range, {at, range.duration}});
  return {};
}

void CompositionTrack::insertEmptyTimeRange(MediaTimeRange range) {
  if (range.duration <= MediaTime::zero()) return;
  insertSegment({std::nullopt, range, range});
}

void CompositionTrack::scaleTimeRange(MediaTimeRange range, MediaTime toDuration) {
  if (range.duration <= MediaTime::zero() || toDuration < MediaTime::zero()) return;
  // After both cuts a segment lies wholly inside the range or wholly outside it.
  splitAt(range.start);
  splitAt(range.end());
  const MediaTime shift = toDuration - range.duration;
  // Both ends of a segment come from one formula, so neighbours stay joined.
  auto moved = [&](MediaTime t) {
    // With 2–6 s squeezed to 1 s, time 4 moves to 2 + 2 × 1/4 = 2.5 and time 8 to 5.
    if (t <= range.start) return t;
    if (t >= range.end()) return t + shift;
    return range.start + scaled(t - range.start, toDuration, range.duration);
  };
  std::vector<CompositionSegment> kept;
  for (auto& segment : segments_) {
    MediaTime start = moved(segment.targetRange.start);
    MediaTime end = moved(segment.targetRange.end());
    segment.targetRange = {start, end - start};
    // Source ranges stay as they were, which is what changes the speed. Segments left with no
    // length, as when toDuration is zero, are dropped.
    if (segment.targetRange.duration > MediaTime::zero()) kept.push_back(std::move(segment));
  }
  segments_ = std::move(kept);
}

CompositionTrack& Composition::addTrack(MediaKind kind) {
  tracks_.emplace_back(kind);
  return tracks_.back();
}

MediaTime Composition::duration() const {
  MediaTime longest = MediaTime::zero();
  for (const auto& track : tracks_) longest = max(longest, track.duration());
  return longest;
}

const CompositionTrack* Composition::firstTrack(MediaKind kind) const {
  for (const auto& track : tracks_)
    if (track.kind() == kind) return &track;
  return nullptr;
}

void Composition::scaleTimeRange(MediaTimeRange range, MediaTime toDuration) {
  for (auto& track : tracks_) track.scaleTimeRange(range, toDuration);
}

}  // namespace vexa
