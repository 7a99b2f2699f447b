/*
 * Walks the output frame grid and, for each time, finds the segment shown, maps the time into its
 * source, fetches that picture and writes it, followed by the sound up to the end of that frame.
 * Sound is mixed in full beforehand. Source pictures come from one reader per file, which decodes
 * forwards and seeks only when it has to. The staged file is committed only after the writer has
 * finished, so an error on the way returns without a commit.
 */
#include "video/composition_export.h"

#include <QPainter>
#include <cmath>
#include <map>

#include "recording/mp4_writer.h"
#include "video/audio_mix.h"
#include "video/staged_output.h"
#include "video/video_decoder.h"

namespace vexa {
namespace {

// The picture of a source at a time, for frames requested in increasing
// order (a step back or a long jump seeks again).
class SourceFrames {
 public:
  explicit SourceFrames(Asset asset) : asset_(std::move(asset)) {}
  // The frame shown at `seconds` (the first frame before the start, the last
  // after the end), upright; a null image when the source has no frames.
  VideoResult<QImage> frameAt(double seconds);

 private:
  struct State;
  Asset asset_;
  std::unique_ptr<State> state_;
};

struct SourceFrames::State {
  std::unique_ptr<VideoDecoder> decoder;
  av::Frame current = av::makeFrame();
  // Holds one frame of look-ahead: only the next frame's time tells how long the current one stays
  // on screen.
  av::Frame pending = av::makeFrame();
  double currentAt = 0, pendingAt = 0;
  bool hasCurrent = false, hasPending = false, ended = false;
  // Below zero, so a first request at 0 doesn't count as a step back.
  double lastRequest = -1;
  QImage image;  // of `current`
  bool imageStale = true;
};

VideoResult<QImage> SourceFrames::frameAt(double seconds) {
  constexpr double kSeekAhead = 3.0;
  if (!state_) {
    state_ = std::make_unique<State>();
    auto decoder = VideoDecoder::open(asset_);
    if (!decoder) return decoder.error();
    state_->decoder = std::move(*decoder);
  }
  auto& s = *state_;
  // Decoding onwards is kept for gaps of up to 3 s. A pending frame later than the request also
  // rules out a seek: with frames at 1 s and 9 s, a request for 5 s is still answered by the
  // first.
  bool jumped = s.hasCurrent && seconds > s.currentAt + kSeekAhead && (!s.hasPending || seconds > s.pendingAt);
  if (seconds < s.lastRequest || jumped) {
    if (auto sought = s.decoder->seekBefore(seconds); !sought) return sought.error();
    // Both frames belong to the old position; a leftover pending one would be taken as the next
    // picture. Clearing ended lets decoding resume after a step back from the end.
    av_frame_unref(s.current.get());
    av_frame_unref(s.pending.get());
    s.hasCurrent = s.hasPending = s.ended = false;
    s.imageStale = true;
  }
  s.lastRequest = seconds;
  // Promotes pending to current until the pending frame lies after the request. With frames at 0,
  // 0.04 and 0.08 s, a request for 0.05 promotes the first two and leaves 0.08 waiting for a later
  // call.
  for (;;) {
    if (s.hasPending) {
      if (s.hasCurrent && s.pendingAt > seconds) break;
      // av_frame_move_ref overwrites its target without releasing it, so the old buffers must be
      // let go first.
      av_frame_unref(s.current.get());
      av_frame_move_ref(s.current.get(), s.pending.get());
      s.currentAt = s.pendingAt;
      s.hasCurrent = true;
      s.hasPending = false;
      s.imageStale = true;
      if (s.currentAt > seconds) break;  // the first frame stands in before the start
      continue;
    }
    if (s.ended) break;
    auto next = s.decoder->next();
    if (!next) return next.error();
    if (!*next) {
      s.ended = true;
      continue;
    }
    av_frame_move_ref(s.pending.get(), *next);
    s.pendingAt = s.decoder->timeOf(s.pending.get()).seconds();
    s.hasPending = true;
  }
  if (!s.hasCurrent) return QImage();
  // Converted once per decoded frame, so a source slower than the output grid reuses its image.
  if (s.imageStale) {
    s.image = s.decoder->toImage(s.current.get(), true);
    s.imageStale = false;
  }
  return s.image;
}

const CompositionSegment* segmentAt(const CompositionTrack& track, MediaTime t) {
  for (const auto& segment : track.segments())
    if (segment.targetRange.contains(t)) return &segment;
  return nullptr;
}

const VideoCompositionInstruction* instructionAt(const VideoComposition& video, MediaTime t) {
  for (const auto& instruction : video.instructions)
    if (instruction.timeRange.contains(t)) return &instruction;
  return nullptr;
}

VideoError writerError(const Mp4Writer& writer) {
  if (int code = writer.libraryError(); code != 0) return VideoError::ffmpeg(code);
  // Covers a failure without a library code, so the error doesn't carry 0, which would read as
  // success.
  return VideoError::ffmpeg(AVERROR_UNKNOWN);
}

}  // namespace

MediaTime sourceFrameDuration(const AssetVideoTrack& track) {
  const double rate = track.nominalFrameRate;
  // Rounds to a whole rate: 29.97 gives 1/30 s and 23.976 gives 1/24 s. A rate outside 1 to 240,
  // or NaN, falls back to 30.
  return {1, rate >= 1 && rate <= 240 ? static_cast<std::int32_t>(std::lround(rate)) : 30};
}

Mp4Writer::Options movieOptions(QSize renderSize, bool audio, const ExportSeams& seams) {
  Mp4Writer::Options options;
  options.width = renderSize.width();
  options.height = renderSize.height();
  options.audio = audio;
  options.movie = true;
  options.failAfterPackets = seams.failAfterPackets;
  return options;
}

VideoResult<void> exportComposition(const Composition& composition, const VideoComposition& video,
                                    const std::filesystem::path& output, const ExportSeams& seams) {
  if (video.renderSize.isEmpty()) return VideoError::ffmpeg(AVERROR(EINVAL));
  const CompositionTrack* videoTrack = composition.firstTrack(MediaKind::video);
  // Done before staging begins, so a mix that fails has started no output.
  auto mixed = mixAudio(composition);
  if (!mixed) return mixed.error();
  MixFeed mix(std::move(*mixed));

  auto staged = StagedOutput::begin(output);
  if (!staged) return staged.error();
  Mp4Writer::Options options = movieOptions(video.renderSize, !mix.empty(), seams);
  // The writer's rate is a whole number of at least 1: a frame of 3 s would round to 0 without the
  // max.
  options.frameRate = std::max(1, static_cast<int>(std::lround(1.0 / video.frameDuration.seconds())));
  int refusal = 0;
  auto writer = Mp4Writer::open(staged->stagingPath().string(), options, &refusal);
  if (!writer) return VideoError::ffmpeg(refusal != 0 ? refusal : AVERROR_UNKNOWN);
  auto& out = **writer;

  // The video track sets the length when there is one, even if sound runs longer.
  const MediaTime duration = videoTrack ? videoTrack->duration() : composition.duration();
  std::map<std::string, std::unique_ptr<SourceFrames>> sources;
  QImage canvas(video.renderSize, QImage::Format_ARGB32);
  auto writeAudioUntil = [&](double seconds) -> VideoResult<void> {
    if (!mix.writeUntil(out, seconds)) return writerError(out);
    return {};
  };

  for (std::int64_t k = 0;; ++k) {
    // Multiplied out from k in whole ticks, so no rounding error builds up over a long movie.
    MediaTime t{k * video.frameDuration.value, video.frameDuration.timescale};
    // The k > 0 test gives even an empty composition one frame. At 1/30 s a 0.4 s track gets
    // frames 0 to 11, as frame 12 falls on its end.
    if (k > 0 && t >= duration) break;
    canvas.fill(Qt::black);
    const CompositionSegment* segment = videoTrack ? segmentAt(*videoTrack, t) : nullptr;
    if (segment && !segment->isEmpty()) {
      // Undoes the segment's speed change: with 2 s of source over 1 s, a time 0.25 s in reads the
      // source 0.5 s in.
      MediaTime into =
          scaled(t - segment->targetRange.start, segment->sourceRange.duration, segment->targetRange.duration);
      auto& frames = sources[segment->source->path.string()];
      if (!frames) frames = std::make_unique<SourceFrames>(*segment->source);
      auto picture = frames->frameAt((segment->sourceRange.start + into).seconds());
      if (!picture) return picture.error();
      const VideoCompositionInstruction* instruction = instructionAt(video, t);
      const bool asItIs = !video.frameHandler && picture->size() == canvas.size() &&
                          (!instruction || instruction->layerTransform.isIdentity());
      // writeVideo is given no pixel format, so only a picture in the canvas's own format may skip
      // the drawing.
      if (asItIs && picture->format() == QImage::Format_ARGB32) {
        // The frame is the picture: no drawing.
        if (auto written = out.writeVideo(picture->constBits(), t.seconds(), static_cast<int>(picture->bytesPerLine()));
            !written)
          return writerError(out);
        if (auto done = writeAudioUntil((t + video.frameDuration).seconds()); !done) return done;
        continue;
      }
      // A source without frames leaves the canvas black, and the handler isn't called for it.
      if (!picture->isNull()) {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (video.frameHandler) {
          painter.drawImage(0, 0, video.frameHandler(*picture, t));
        } else {
          // Where no instruction covers the time, the picture is drawn unscaled from the top left
          // corner.
          if (instruction) painter.setTransform(instruction->layerTransform);
          painter.drawImage(0, 0, *picture);
        }
      }
    }
    if (auto written = out.writeVideo(canvas.constBits(), t.seconds(), static_cast<int>(canvas.bytesPerLine()));
        !written)
      return writerError(out);
    if (auto done = writeAudioUntil((t + video.frameDuration).seconds()); !done) return done;
  }
  // Asks for sound a second past the end, since the loop stopped at the last frame's end; finish
  // still gets the true duration.
  if (auto done = writeAudioUntil(duration.seconds() + 1); !done) return done;
  if (auto finished = out.finish(duration.seconds()); !finished) return writerError(out);
  return staged->commit();
}

}  // namespace vexa
