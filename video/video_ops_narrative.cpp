/*
 * Lays a recorded clip out anew by a JSON list of spans and encodes the result. applyNarrative
 * reads the values, lets a SpanPass append one span after another to a composition, and exports
 * that composition. A shared cursor marks the end of what has been laid, and picture, source sound
 * and narration are all placed by it. Held frames are written as small clips into the working
 * folder and inserted like any other footage. The pass must have run before its lines, spans and
 * cursor are read.
 */
#include <algorithm>
#include <cmath>
#include <optional>

extern "C" {
#include <libavutil/error.h>
}

#include "base/json_fields.h"
#include "video/mapped_frame_export.h"
#include "video/tts_cache.h"
#include "video/video_ops.h"

namespace vexa::VideoOps {
namespace {

struct NarrativeValues {
  std::string voice = "brian";
  std::optional<json> settings;
  std::vector<json> spans;
};

// Fields of the wrong type fall back to the defaults. The spans are taken all or none: a single
// entry that is not an object leaves the list empty.
NarrativeValues valuesOf(const json& narrative) {
  NarrativeValues values;
  if (auto voice = base::textField(narrative, "voice")) values.voice = *voice;
  if (const json* settings = base::anyField(narrative, "voice_settings"); settings && settings->is_object())
    values.settings = *settings;
  const json* spans = base::anyField(narrative, "spans");
  if (spans && spans->is_array() &&
      std::all_of(spans->begin(), spans->end(), [](const json& span) { return span.is_object(); }))
    values.spans.assign(spans->begin(), spans->end());
  return values;
}

// The span pass's working state; only files outlive it.
class SpanPass {
 public:
  SpanPass(const Asset& source, const Path& workingFolder, TTSProvider* provider, NarrativeValues values)
      : source_(source), folder_(workingFolder), provider_(provider), values_(std::move(values)) {
    video_ = &composition_.addTrack(MediaKind::video);
    sourceAudio_ = &composition_.addTrack(MediaKind::audio);
    narration_ = &composition_.addTrack(MediaKind::audio);
  }

  // Stops at the first span that fails. A span that is merely skipped counts as success.
  VideoResult<void> run() {
    for (std::size_t i = 0; i < values_.spans.size(); ++i)
      if (auto applied = apply(i, values_.spans[i]); !applied) return applied;
    return {};
  }

  Composition& composition() { return composition_; }
  MediaTime cursor() const { return cursor_; }
  int missing() const { return missing_; }
  std::vector<json>& lines() { return lines_; }
  std::vector<AppliedSpan>& spans() { return applied_; }

 private:
  // Appends one span at the cursor: the source stretch first, then a hold or a spoken line, and
  // last the change of speed. A cut or an incomplete span returns early, leaving the cursor where
  // it is and adding no AppliedSpan, so the recorded indexes can have gaps.
  VideoResult<void> apply(std::size_t index, const json& span) {
    auto op = base::textField(span, "op");
    auto t = base::numberField(span, "t");
    auto to = base::numberField(span, "to");
    if (!op || !t || !to || *op == "cut") return {};
    const bool pause = *op == "pause";
    // Only a pause may be of zero length. With t equal to `to` it adds no footage of its own, just
    // the held frame.
    if (!pause && !(*t < *to)) return {};

    const MediaTime start = cursor_;
    const MediaTime from = MediaTime::fromSeconds(*t);
    // A pause that ends before it starts keeps nothing rather than reaching back.
    const MediaTime length = MediaTime::fromSeconds(std::max(0.0, *to - *t));
    if (*t < *to) {
      if (auto inserted = video_->insertTimeRange({from, length}, source_, cursor_); !inserted) return inserted;
      // The source sound goes in at the same cursor and range as the picture, so the two stay in
      // step. Its result is dropped, and only a picture insert can end the pass.
      if (source_.audioTrack) (void)sourceAudio_->insertTimeRange({from, length}, source_, cursor_);
    }
    const auto holdFor = pause ? base::numberField(span, "duration") : std::nullopt;
    const bool holds = holdFor && *holdFor > 0;
    if (holds) {
      auto held = stillClip("pause-", *to, *holdFor);
      if (!held) return held.error();
      if (held->videoTrack)
        if (auto inserted = video_->insertTimeRange({MediaTime::zero(), held->duration}, *held, start + length);
            !inserted)
          return inserted;
    }
    double overflow = 0;
    auto say = base::textField(span, "say");
    // Text on a pause or speed span is not spoken. A hold needs a pause and an overflow needs a
    // keep, so the two never lengthen the same span.
    if (*op == "keep" && say && !say->empty()) {
      auto placed = placeLine(*say, start, length);
      if (!placed) return placed.error();
      overflow = *placed;
    }
    cursor_ = start + length;
    MediaTime tail = MediaTime::zero();
    if (overflow > 0) {
      // The line runs on past its stretch, so the stretch's end frame is held for the excess. A
      // 5.2 s line over a 4.0 s stretch adds a tail of 1.2 s, and the next span starts after it.
      auto held = stillClip("tts-tail-", *to, overflow);
      if (!held) return held.error();
      if (held->videoTrack) {
        if (auto inserted = video_->insertTimeRange({MediaTime::zero(), held->duration}, *held, cursor_); !inserted)
          return inserted;
        tail = held->duration;
        cursor_ = cursor_ + tail;
      }
    }
    if (holds) cursor_ = cursor_ + MediaTime::fromSeconds(*holdFor);
    // For t = 4, to = 10 and factor 2 the 6 s become 3 s, and the cursor goes back by the 3 s
    // saved. Without a positive factor the stretch stays at its normal speed.
    if (auto factor = base::numberField(span, "factor"); *op == "speed" && factor && *factor > 0) {
      const MediaTime newLength = MediaTime::fromSeconds((*to - *t) / *factor);
      // Done while this stretch is the last on the timeline, before a later span is placed by the
      // corrected cursor.
      composition_.scaleTimeRange({start, length}, newLength);
      cursor_ = cursor_ - (length - newLength);
    }
    applied_.push_back({index, start, tail});
    return {};
  }

  // Writes the next numbered still clip of the source frame at `at` and opens it.
  VideoResult<Asset> stillClip(const std::string& prefix, double at, double seconds) {
    // One counter serves both prefixes, so a pause followed by a tail gives "pause-1.mp4" and
    // "tts-tail-2.mp4".
    ++clipNumber_;
    Path clip = folder_ / (prefix + std::to_string(clipNumber_) + ".mp4");
    if (auto written = stillVideo(source_.path, at, seconds, clip); !written) return written.error();
    return Asset::load(clip);
  }

  // The line's clip on the narration track at `start`; how far it runs past
  // the stretch's `length`, in seconds.
  VideoResult<double> placeLine(const std::string& text, MediaTime start, MediaTime length) {
    // Asked before store, so that a line synthesised just now is not reported as cached.
    const bool cached = TTSCache::contains(folder_, values_.voice, values_.settings, text);
    auto file = TTSCache::store(folder_, values_.voice, values_.settings, text, provider_);
    // A provider's answer that is no sound at all is as good as none.
    auto clip = file ? Asset::load(*file) : VideoResult<Asset>(VideoError::ffmpeg(AVERROR_INVALIDDATA));
    // A line without a clip does not end the pass. Its stretch stays in the film without
    // narration, the record carries an error in place of a duration, and the zero returned means
    // that no tail is added.
    if (!clip) {
      ++missing_;
      lines_.push_back({{"say", text}, {"voice", values_.voice}, {"error", "tts unavailable"}});
      return 0.0;
    }
    if (!clip->audioTrack) return 0.0;
    (void)narration_->insertTimeRange({MediaTime::zero(), clip->duration}, *clip, start);
    const double seconds = clip->duration.seconds();
    const double overflow = clip->duration > length ? seconds - length.seconds() : 0.0;
    lines_.push_back({{"say", text},
                      {"voice", values_.voice},
                      {"duration", seconds},
                      {"cached", cached},
                      {"overflow_seconds", overflow}});
    return overflow;
  }

  // A reference, so the asset must outlive the pass. applyNarrative keeps it as a local declared
  // before the pass.
  const Asset& source_;
  Path folder_;
  TTSProvider* provider_;
  NarrativeValues values_;
  Composition composition_;
  CompositionTrack* video_;
  CompositionTrack* sourceAudio_;
  CompositionTrack* narration_;
  MediaTime cursor_ = MediaTime::zero();
  int clipNumber_ = 0;
  int missing_ = 0;
  std::vector<json> lines_;
  std::vector<AppliedSpan> applied_;
};

}  // namespace

std::int64_t narratedBitRate(int width, int height) {
  // Widened before multiplying so that a large frame cannot overflow an int. The comparison is
  // strict and looks only at the area: 1920 × 1080, upright or on its side, gets 8 Mbps, and 2560
  // × 1440 gets 12.
  return static_cast<std::int64_t>(width) * height > 1920 * 1080 ? 12'000'000 : 8'000'000;
}

VideoResult<AppliedNarrative> applyNarrative(const Path& source, const json& narrative, const Path& workingFolder,
                                             TTSProvider* provider, const Path& output, const ExportSeams& seams) {
  auto asset = Asset::load(source);
  if (!asset) return asset.error();
  if (!asset->videoTrack) return VideoError::ops(12, "no video track in " + source.filename().string());

  // The source has been checked for a picture track by now, so a source without one fails before
  // any still clip or speech is made.
  SpanPass pass(*asset, workingFolder, provider, valuesOf(narrative));
  if (auto ran = pass.run(); !ran) return ran.error();

  // The upright size; its frames are turned to fill it.
  const SizeF turned = asset->videoTrack->renderSize();
  const int width = static_cast<int>(turned.width);
  const int height = static_cast<int>(turned.height);
  MappedFrameExport settings;
  settings.renderSize = QSize(width, height);
  settings.averageBitRate = narratedBitRate(width, height);
  settings.seams = seams;
  if (auto written = exportMappedFrames(pass.composition(), settings, output); !written) return written.error();

  AppliedNarrative applied;
  // Built before the spans and lines are moved out below, because the count of lines is read from
  // the pass here.
  applied.result = {{"lines_rendered", pass.lines().size()},
                    {"tts_missing", pass.missing()},
                    {"preset", "libx264 h264@" + std::to_string(settings.averageBitRate / 1'000'000) + "Mbps"},
                    {"duration", pass.cursor().seconds()},
                    {"width", width},
                    {"height", height}};
  applied.spans = std::move(pass.spans());
  applied.lines = std::move(pass.lines());
  return applied;
}

}  // namespace vexa::VideoOps
