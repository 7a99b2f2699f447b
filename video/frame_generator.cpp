/*
 * Finds the picture on screen at a requested time by decoding forward from a seek point. Frames
 * pass one by one through two candidates: the latest that starts at or before the time, and the
 * first that starts after it, which ends the loop. The tolerances matter only when neither the
 * frame's duration nor a successor proves that it was on screen. Each call opens its own decoder,
 * so calls share no decoding position.
 */
#include "video/frame_generator.h"

#include <cmath>
#include <limits>

#include "video/video_decoder.h"

namespace vexa {
namespace {

struct Candidate {
  av::Frame frame = av::makeFrame();
  double seconds = 0;
  double shownUntil = 0;
  bool present = false;

  // Moving the reference avoids copying pixels. The old frame is released first because
  // av_frame_move_ref overwrites its target without freeing it.
  void take(AVFrame* from, double at, double duration) {
    av_frame_unref(frame.get());
    av_frame_move_ref(frame.get(), from);
    seconds = at;
    shownUntil = at + duration;
    present = true;
  }
};

}  // namespace

Expected<GeneratedFrame, std::optional<VideoError>> FrameGenerator::copyImage(MediaTime time) const {
  if (!asset_.videoTrack) return std::optional<VideoError>{};
  const double inf = std::numeric_limits<double>::infinity();
  const double t = time.seconds();
  const double before = requestedTimeToleranceBefore ? requestedTimeToleranceBefore->seconds() : inf;
  const double after = requestedTimeToleranceAfter ? requestedTimeToleranceAfter->seconds() : inf;

  auto opened = VideoDecoder::open(asset_);
  if (!opened) return std::optional<VideoError>(opened.error());
  auto& decoder = **opened;
  if (auto sought = decoder.seekBefore(std::isfinite(before) ? t - before : t); !sought)
    return std::optional<VideoError>(sought.error());

  // `shown` is the latest frame that starts at or before t; `later` the
  // first that starts after it.
  Candidate shown, later;
  for (;;) {
    auto next = decoder.next();
    if (!next) return std::optional<VideoError>(next.error());
    AVFrame* frame = *next;
    if (!frame) break;
    double at = decoder.timeOf(frame).seconds();
    double duration = decoder.durationOf(frame);
    if (at <= t) {
      shown.take(frame, at, duration);
      continue;
    }
    later.take(frame, at, duration);
    break;
  }

  const Candidate* chosen = nullptr;
  // For a last frame at 9.9 s lasting 0.1 s, a request for 10.2 s is past its end; the next branch
  // still takes it if the tolerance before is at least 0.3 s.
  if (shown.present && (later.present || t < shown.shownUntil))
    chosen = &shown;  // on screen at t
  else if (shown.present && t - shown.seconds <= before)
    chosen = &shown;  // past the end, within the tolerance
  else if (!shown.present && later.present && later.seconds - t <= after)
    chosen = &later;  // before the first frame
  if (!chosen) return std::optional<VideoError>{};
  GeneratedFrame result;
  result.image = decoder.toImage(chosen->frame.get(), appliesPreferredTrackTransform);
  result.actualTime = decoder.timeOf(chosen->frame.get());
  if (result.image.isNull()) return std::optional<VideoError>(VideoError::ffmpeg(AVERROR(ENOMEM)));
  return result;
}

}  // namespace vexa
