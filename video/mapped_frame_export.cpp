/*
 * Maps each source frame of the first video track to its output time and writes it beside the
 * mixed sound into a staged movie. The sound is mixed first, then the writer opens, the segments
 * run in track order, and the output is committed once the writer has finished. Each source file
 * has one reader whose decoding position carries over between segments. A segment opens with the
 * frame on screen at its start, then passes on the frames up to its end, leaving the first one
 * beyond for the next segment. Before each picture the sound is written up to that picture's time.
 */
#include "video/mapped_frame_export.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "recording/mp4_writer.h"
#include "video/audio_mix.h"
#include "video/staged_output.h"
#include "video/video_decoder.h"

namespace vexa {
namespace {

// Frame times read from a container and times made from seconds may differ
// by a rounding step; closer than this they are the same instant.
constexpr double kSameInstant = 1e-6;
// A segment that starts further ahead than this seeks instead of decoding on.
constexpr double kSeekAhead = 3.0;

// One source's frames in display order, carried from one segment to the
// next so that segments in source order decode the file once.
struct SourceReader {
  std::unique_ptr<VideoDecoder> decoder;
  bool turned = false;  // the frames need turning upright
  av::Frame held = av::makeFrame();  // decoded ahead, not taken yet
  double heldAt = 0;
  bool hasHeld = false;
  av::Frame last = av::makeFrame();  // the latest frame taken
  double lastAt = 0;
  bool hasLast = false;

  // How far decoding has come: the frame waiting in `held`, else the last one taken, or -1 when
  // there is neither and a seek is needed.
  double frontier() const { return hasHeld ? heldAt : hasLast ? lastAt : -1; }

  // Both kept frames belong to the old position, so they are dropped; otherwise a segment could
  // open with a picture from elsewhere in the file.
  VideoResult<void> seek(double seconds) {
    av_frame_unref(held.get());
    av_frame_unref(last.get());
    hasHeld = hasLast = false;
    return decoder->seekBefore(seconds);
  }

  // The next frame into `into`; false at the end of the stream.
  VideoResult<bool> take(AVFrame* into, double& at) {
    if (hasHeld) {
      av_frame_move_ref(into, held.get());
      at = heldAt;
      hasHeld = false;
      return true;
    }
    auto next = decoder->next();
    if (!next) return next.error();
    if (!*next) return false;
    at = decoder->timeOf(*next).seconds();
    av_frame_move_ref(into, *next);
    return true;
  }

  // Holds one frame only. `held` has to be empty, which it is after take(), because
  // av_frame_move_ref does not free what its target held.
  void putBack(AVFrame* frame, double at) {
    av_frame_move_ref(held.get(), frame);
    heldAt = at;
    hasHeld = true;
  }

  // Adds a reference to the same pixels, so the caller still owns its frame and has to unref it
  // before decoding into it again.
  void keepAsLast(AVFrame* frame, double at) {
    av_frame_unref(last.get());
    av_frame_ref(last.get(), frame);
    lastAt = at;
    hasLast = true;
  }
};

VideoError writerFailure(const Mp4Writer& writer) {
  if (int code = writer.libraryError(); code != 0) return VideoError::ffmpeg(code);
  // The status a failed writer reports.
  return VideoError::ops(43, "writer status: 3");
}

// Rounds up to an even number: 721 becomes 722, while 720 stays.
int even(int side) { return (side + 1) & ~1; }

}  // namespace

// Rounds the factor up and multiplies the 600 ticks by it: 2.5 gives 1800. Slowed material stays
// at 600, and a factor that is not finite gets the upper limit of 600000.
int mappedTimescale(double speedUp) {
  double factor = std::isfinite(speedUp) ? std::clamp(std::ceil(speedUp), 1.0, 1000.0) : 1000.0;
  return 600 * static_cast<int>(factor);
}

VideoResult<void> exportMappedFrames(const Composition& composition, const MappedFrameExport& settings,
                                     const std::filesystem::path& output) {
  const CompositionTrack* videoTrack = composition.firstTrack(MediaKind::video);
  // The fastest segment sets the timescale for the whole movie. Starting from 1 keeps slowed
  // segments from lowering it; 4 s of source shown over 2 s raises it to 2.
  double speedUp = 1;
  if (videoTrack)
    for (const auto& segment : videoTrack->segments())
      if (!segment.isEmpty() && segment.targetRange.duration > MediaTime::zero())
        speedUp = std::max(speedUp, segment.sourceRange.duration.seconds() / segment.targetRange.duration.seconds());

  // Comes before the writer opens because its options depend on whether there is any sound.
  auto mixed = mixAudio(composition);
  if (!mixed) return mixed.error();
  MixFeed mix(std::move(*mixed));

  auto staged = StagedOutput::begin(output);
  if (!staged) return staged.error();
  Mp4Writer::Options options = movieOptions(settings.renderSize, !mix.empty(), settings.seams);
  options.frameRate = settings.expectedFrameRate;
  options.averageBitRate = settings.averageBitRate;
  options.maxKeyframeInterval = settings.maxKeyframeInterval;
  options.videoTimescale = mappedTimescale(speedUp);
  int refusal = 0;
  auto opened = Mp4Writer::open(staged->stagingPath().string(), options, &refusal);
  if (!opened) {
    if (refusal != 0) return VideoError::ffmpeg(refusal);
    return VideoError::ops(42, "writer failed to start");
  }
  auto& writer = **opened;

  auto writeAudioUntil = [&](double seconds) -> VideoResult<void> {
    if (!mix.writeUntil(writer, seconds)) return writerFailure(writer);
    return {};
  };

  const QSize render = settings.renderSize;
  QImage canvas;
  av::Frame view = av::makeFrame();
  auto writeFrame = [&](SourceReader& reader, AVFrame* frame, double seconds) -> VideoResult<void> {
    if (auto done = writeAudioUntil(seconds); !done) return done;
    Result<void> written;
    // Turned frames go through an upright image. If its size differs from the render size it is
    // scaled to fit and centred on black: 400 × 800 in 800 × 800 leaves 200 columns on each side.
    if (reader.turned) {
      QImage upright = reader.decoder->toImage(frame, true);
      if (upright.isNull()) return VideoError::ffmpeg(AVERROR(ENOMEM));
      if (upright.size() != render) {
        if (canvas.size() != render) canvas = QImage(render, QImage::Format_ARGB32);
        canvas.fill(Qt::black);
        QImage fitted = upright.scaled(render, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter(&canvas).drawImage((render.width() - fitted.width()) / 2, (render.height() - fitted.height()) / 2,
                                    fitted);
        upright = canvas;
      }
      written = writer.writeVideo(upright.constBits(), seconds, static_cast<int>(upright.bytesPerLine()));
    } else if ((frame->width != render.width() || frame->height != render.height()) &&
               frame->width == even(render.width()) && frame->height == even(render.height())) {
      // A clip written from a frame of this odd size carries its padding:
      // the picture is the same, one column or row narrower.
      av_frame_unref(view.get());
      // A second reference to the same pixels takes the narrower size, so the decoded frame keeps
      // its own. For a render size of 641 × 361 this is a frame of 642 × 362.
      av_frame_ref(view.get(), frame);
      view->width = render.width();
      view->height = render.height();
      written = writer.writePicture(view.get(), seconds);
    } else {
      written = writer.writePicture(frame, seconds);
    }
    if (!written) return writerFailure(writer);
    return {};
  };

  std::map<std::string, SourceReader> readers;
  av::Frame frame = av::makeFrame();
  if (videoTrack) {
    for (const auto& segment : videoTrack->segments()) {
      if (segment.isEmpty() || segment.targetRange.duration <= MediaTime::zero()) continue;
      auto& reader = readers[segment.source->path.string()];
      if (!reader.decoder) {
        auto decoder = VideoDecoder::open(*segment.source);
        if (!decoder) return decoder.error();
        reader.decoder = std::move(*decoder);
        const auto& transform = segment.source->videoTrack->preferredTransform;
        // Only the matrix's four linear terms count; a mere translation leaves the frames on the
        // direct path.
        reader.turned = !(transform.a == 1 && transform.b == 0 && transform.c == 0 && transform.d == 1);
      }
      const double from = segment.sourceRange.start.seconds();
      const double to = segment.sourceRange.end().seconds();
      const double outStart = segment.targetRange.start.seconds();
      // Output seconds per source second. Source 2–6 s shown over 2–4 s gives 0.5, so a frame at 3
      // s leaves at 2 + (3 - 2) × 0.5 = 2.5 s.
      const double rate = segment.targetRange.duration.seconds() / segment.sourceRange.duration.seconds();
      const double frontier = reader.frontier();
      // Seeks when nothing has been decoded, when the segment starts before the last frame taken,
      // or when it lies more than 3 s ahead. In between, decoding on is enough, and the last frame
      // may still open the segment.
      if (frontier < 0 || from + kSameInstant < (reader.hasLast ? reader.lastAt : frontier) ||
          from > frontier + kSeekAhead)
        if (auto sought = reader.seek(from); !sought) return sought.error();

      // The frame on screen at the segment's start opens it.
      double at = 0;
      for (;;) {
        auto took = reader.take(frame.get(), at);
        if (!took) return took.error();
        if (!*took) break;
        if (at > from + kSameInstant) {
          reader.putBack(frame.get(), at);
          break;
        }
        reader.keepAsLast(frame.get(), at);
        av_frame_unref(frame.get());
      }
      bool opened = false;
      // This frame may have started before the segment, so it is written at the segment's own
      // start rather than at its mapped time.
      if (reader.hasLast) {
        if (auto done = writeFrame(reader, reader.last.get(), outStart); !done) return done;
        opened = true;
      }
      for (;;) {
        auto took = reader.take(frame.get(), at);
        if (!took) return took.error();
        if (!*took) break;
        // The source end is exclusive. The frame there is put back, since a segment continuing
        // from this point opens with it.
        if (at >= to - kSameInstant) {
          reader.putBack(frame.get(), at);
          break;
        }
        // Before the stream's first frame, that frame stands in at the start.
        double seconds = opened ? outStart + (at - from) * rate : outStart;
        if (auto done = writeFrame(reader, frame.get(), seconds); !done) return done;
        opened = true;
        reader.keepAsLast(frame.get(), at);
        av_frame_unref(frame.get());
      }
    }
  }
  const double end = composition.duration().seconds();
  // Asks for sound beyond the composition's end, so that what follows the last picture is written
  // before the writer finishes.
  if (auto done = writeAudioUntil(end + 1); !done) return done;
  if (auto finished = writer.finish(end); !finished) return writerFailure(writer);
  // Reached only after the writer has finished without error; the earlier error returns leave the
  // output uncommitted.
  return staged->commit();
}

}  // namespace vexa
