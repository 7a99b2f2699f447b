/*
 * Speaks a script over a source video and writes a narrated MP4 and a JSON file of word times
 * beside the input. One Narration object carries the state through a fixed row of steps: check the
 * source, make a temporary folder, synthesize the clips, lay down the picture with its speed,
 * splice in pauses, add the source sound, place the clips. Each step fills fields that later ones
 * read, and the first failure ends the run as a JSON error. finish() then locates annotations,
 * sets up the drawing, exports and builds the reply.
 */
#include "video/video_narrator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/crypto.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "speech/tts_manager.h"
#include "video/frame_generator.h"
#include "video/timed_word_list.h"
#include "video/video_narrator_anchoring.h"
#include "video/video_narrator_overlays.h"
#include "video/video_narrator_stills.h"
#include "video/video_narrator_subtitles.h"

namespace vexa::VideoNarratorCoordinator {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTag = "video-narrator";
// Ticks per second; frame lengths at 24, 25, 30 and 60 fps are whole here: 25, 24, 20 and 10
// ticks.
constexpr std::int32_t kTimescale = 600;

using Failure = std::optional<std::string>;

// The smaller with 10 first, then the larger with 0.1: NaN comes out as 0.1.
double clampedSpeed(double value) { return std::max(0.1, std::min(value, 10.0)); }

// t × factor, kept at t's timescale.
MediaTime multiplied(MediaTime t, double factor) {
  // Rounded to the nearest tick: 3000 ticks at 600 (5 s) times 1/1.5 gives 2000, or 3.33 s.
  return {std::llround(static_cast<double>(t.value) * factor), t.timescale};
}

std::string twoDecimals(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

std::string systemMessage(int error) { return std::generic_category().message(error); }

// $TMPDIR when set, else /tmp.
fs::path temporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

Failure writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return systemMessage(errno);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk may show up only here; the stream is therefore
  // tested after the close. EIO fills in when errno says nothing.
  out.close();
  if (!out) return systemMessage(errno ? errno : EIO);
  return std::nullopt;
}

// One narration's working state; only the two output files outlive it.
class Narration {
 public:
  // The request, the speech manager and the seams are held by reference and must outlive this
  // object.
  Narration(const NarrationRequest& request, TTSManager& speech, const NarrationSeams& seams)
      : request_(request), seams_(seams), speech_(speech) {}
  ~Narration() {
    // The only folder this code removes: the one it made for itself.
    std::error_code ignored;
    // folder_ is set only after mkdir succeeds, so a failed run never deletes a folder it did not
    // make. Errors are dropped because a destructor must not throw.
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  json run() {
    // The order matters: pauses are cut into the picture after its speed is set, and they lengthen
    // output_, which the two steps after them read.
    for (auto step : {&Narration::openSource, &Narration::makeWorkFolder, &Narration::speakLines,
                      &Narration::composeVideo, &Narration::insertPauses, &Narration::mixSourceAudio,
                      &Narration::placeNarration})
      if (auto failure = (this->*step)()) return {{"error", *failure}};
    return finish();
  }

 private:
  // Input, script, voice and source duration, before anything is made.
  Failure openSource() {
    input_ = base::expandingTildeInPath(request_.input);
    // With an error code exists() does not throw; a path that cannot be examined is reported as
    // not found.
    std::error_code ec;
    if (!fs::exists(input_, ec)) return "input not found: " + input_.string();
    if (request_.script.empty()) return "script is empty \u2014 nothing to narrate";
    if (!speech_.hasProvider()) return TTSManager::noVoiceMessage();
    auto source = Asset::load(input_);
    if (!source) return "could not read source duration: " + source.error().description;
    // Written as a negation so that a NaN duration is refused too.
    if (!(source->duration.seconds() > 0)) return "source video has zero duration";
    source_ = std::move(*source);
    return std::nullopt;
  }

  // Private (0700) and made fresh: an existing folder of the name is a failure.
  Failure makeWorkFolder() {
    fs::path folder = temporaryRoot() / ("vexa-narrate-" + base::uuidString());
    if (::mkdir(folder.c_str(), 0700) != 0) return "could not create temp dir: " + systemMessage(errno);
    folder_ = folder;
    return std::nullopt;
  }

  Failure speakLines() {
    const auto& script = request_.script;
    // File names count lines from 0, messages from 1. One failed line ends the whole narration,
    // before any picture work begins.
    for (std::size_t i = 0; i < script.size(); ++i) {
      const auto& line = script[i];
      const std::string n = std::to_string(i + 1);
      auto audio = speech_.synthesize(line.text, request_.voice);
      if (!audio) return "TTS failed for line " + n + ": '" + base::graphemePrefix(line.text, 60) + "\u2026'";
      fs::path file = folder_ / ("line-" + std::to_string(i) + ".mp3");
      if (auto failure = writeBytes(file, *audio)) return "could not stage TTS line " + n + ": " + *failure;
      auto asset = Asset::load(file);
      if (!asset) return "could not read TTS clip duration for line " + n;
      if (!(asset->duration.seconds() > 0)) return "empty TTS clip for line " + n;
      Clip clip;
      clip.t = MediaTime::fromSeconds(line.t, source_.duration.timescale);
      // Read before the next statement moves the asset away.
      clip.duration = asset->duration;
      clip.asset = std::move(*asset);
      clip.audioURL = file;
      clip.text = line.text;
      clip.lineIndex = static_cast<int>(i);
      clip.line = line;
      clips_.push_back(std::move(clip));
    }
    // Needs the full list of clips, so it runs after the loop; the subtitle phrases are in turn
    // built from these words.
    words_ = buildWordTimings(clips_, seams_.settle);
    if (request_.subtitles) phrases_ = buildSubtitlePhrases(words_.words);
    return std::nullopt;
  }

  // The source's picture from 0, then its speed.
  Failure composeVideo() {
    video_ = &composition_.addTrack(MediaKind::video);
    if (!source_.videoTrack) return "source has no video track";
    const MediaTimeRange whole{MediaTime::zero(), source_.duration};
    if (auto inserted = video_->insertTimeRange(whole, source_, MediaTime::zero()); !inserted)
      return "could not insert source video: " + inserted.error().description;

    // The clamp keeps 1 / speed_ finite, so the picture ends up between a tenth and ten times its
    // source length.
    speed_ = clampedSpeed(request_.speed);
    output_ = source_.duration;
    // The overall speed shapes the picture only when no segments are given: at 1.5, a 30 s source
    // becomes 20 s.
    if (request_.speedSegments.empty()) {
      if (speed_ != 1.0) {
        output_ = multiplied(source_.duration, 1 / speed_);
        video_->scaleTimeRange(whole, output_);
      }
      return std::nullopt;
    }
    // From the latest start back, so the stretches still to come keep their
    // source times on the track.
    auto segments = request_.speedSegments;
    // With 2–4 s at double speed and 6–8 s at half, the second stretch grows to 4 s first, and the
    // first is still found at 2–4 s.
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.start > b.start; });
    for (const auto& segment : segments) {
      // A segment running past the end is cut there: 8–12 s in a 10 s source becomes 8–10 s. What
      // is then empty or reversed is skipped.
      const double end = std::min(segment.end, source_.duration.seconds());
      if (!(segment.start < end)) continue;
      const MediaTimeRange range{MediaTime::fromSeconds(segment.start, kTimescale),
                                 MediaTime::fromSeconds(end - segment.start, kTimescale)};
      video_->scaleTimeRange(range, multiplied(range.duration, 1 / clampedSpeed(segment.value)));
    }
    // Each stretch changed the length by its own factor, so the total is read back from the track.
    output_ = video_->duration();
    return std::nullopt;
  }

  // The latest pause first, so splicing one never moves one still to come.
  Failure insertPauses() {
    auto pauses = request_.pauses;
    // Pause times refer to the picture after its speed change but before any pause: of pauses at 3
    // s and 8 s, the one at 8 s goes in first and leaves 3 s where it was.
    std::stable_sort(pauses.begin(), pauses.end(), [](const Pause& a, const Pause& b) { return a.t > b.t; });
    for (std::size_t i = 0; i < pauses.size(); ++i) {
      const auto& pause = pauses[i];
      const std::string at = secondsText(pause.t) + "s";
      const MediaTime insertion = MediaTime::fromSeconds(pause.t, kTimescale);
      // The still must show the source frame visible at that moment. Where the track gives no
      // mapping, the overall speed is used: 4 s at double speed is source second 8.
      const MediaTime frame =
          sourceTime(insertion, *video_).value_or(MediaTime::fromSeconds(pause.t * speed_, kTimescale));
      fs::path file = folder_ / ("pause-" + std::to_string(i) + ".mp4");
      if (auto written = writeStillClip(source_, frame, pause.duration, file); !written)
        return "could not build pause clip at t=" + at + ": " + written.error().description;
      auto still = Asset::load(file);
      if (!still) return "could not load still track for pause at t=" + at;
      if (!still->videoTrack) return std::string("pause still has no video track");
      if (auto inserted = video_->insertTimeRange({MediaTime::zero(), still->duration}, *still, insertion); !inserted)
        return "could not splice pause clip at t=" + at + ": " + inserted.error().description;
      // The length read from the written clip is added, not the requested one, so output_ agrees
      // with what was spliced in.
      output_ = output_ + still->duration;
    }
    return std::nullopt;
  }

  // Kept under the narration, silenced or at full volume; it never stops for
  // a pause. A source whose sound cannot be laid in is narrated without it.
  Failure mixSourceAudio() {
    if (!source_.audioTrack) return std::nullopt;
    auto& audio = composition_.addTrack(MediaKind::audio);
    const MediaTimeRange whole{MediaTime::zero(), source_.duration};
    if (auto inserted = audio.insertTimeRange(whole, source_, MediaTime::zero()); !inserted) {
      Log::info(kTag, "source audio insert failed: " + inserted.error().description +
                          " \u2014 continuing voiceover-only");
      return std::nullopt;
    }
    if (speed_ != 1.0) audio.scaleTimeRange(whole, output_);
    // Muting wins over mixing; an unmuted source drops to a tenth under mixed narration and
    // otherwise keeps full volume.
    audio.volume = request_.muteSource ? 0.0f : request_.mixNarration ? 0.1f : 1.0f;
    return std::nullopt;
  }

  // Each clip at its anchor, cut where it would run into the next one.
  Failure placeNarration() {
    // Without mixing there is no narration track, but the loop still runs to check the clips and
    // count those that would be cut.
    CompositionTrack* narration = request_.mixNarration ? &composition_.addTrack(MediaKind::audio) : nullptr;
    std::vector<const Clip*> ordered;
    for (const auto& clip : clips_) ordered.push_back(&clip);
    // Pointers are sorted so that clips_ keeps its script order; lines with equal times stay in
    // that order too. The numbers in the messages below follow time, not the script.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Clip* a, const Clip* b) { return a->t < b->t; });
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      const Clip& clip = *ordered[i];
      const std::string n = std::to_string(i + 1);
      if (!clip.asset.audioTrack) return "TTS clip " + n + " has no audio track";
      // The last clip may run up to the end of the output.
      const MediaTime next = i + 1 < ordered.size() ? ordered[i + 1]->t : output_;
      const MediaTime room = next - clip.t;
      // Of two lines at the same time the earlier in the script has zero room and is skipped; so
      // is a last line starting at or past the end.
      if (room <= MediaTime::zero()) {
        Log::info(kTag, "line " + n + " t=" + secondsText(clip.t.seconds()) +
                            "s has no room before next anchor, skipping");
        continue;
      }
      MediaTime placed = clip.duration;
      // A 5 s clip at 2 s with the next line at 5 s has 3 s of room and loses its last 2 s.
      if (clip.duration > room) {
        placed = room;
        ++truncated_;
        Log::info(kTag, "line " + n + " truncated " + twoDecimals(clip.duration.seconds()) + "s \u2192 " +
                            twoDecimals(room.seconds()) + "s to avoid overlapping line " + std::to_string(i + 2));
      }
      if (!narration) continue;
      if (auto inserted = narration->insertTimeRange({MediaTime::zero(), placed}, clip.asset, clip.t); !inserted)
        return "could not insert narration line " + n + ": " + inserted.error().description;
    }
    return std::nullopt;
  }

  json finish();

  const NarrationRequest& request_;
  const NarrationSeams& seams_;
  TTSManager& speech_;
  fs::path input_;
  Asset source_;
  // Stays empty until the run has made its own folder.
  fs::path folder_;
  std::vector<Clip> clips_;
  WordTimings words_;
  std::vector<SubtitlePhrase> phrases_;
  Composition composition_;
  // Null until composeVideo() adds the track; last used by insertPauses(), before any audio track
  // joins the composition.
  CompositionTrack* video_ = nullptr;
  double speed_ = 1.0;
  // Length of the picture so far: the source's at first, then changed by the speed and grown by
  // each pause.
  MediaTime output_;
  int truncated_ = 0;
};

// Runs only after every step has succeeded; composeVideo() has already refused a source without a
// video track, so the track can be dereferenced here.
json Narration::finish() {
  const SizeF render = source_.videoTrack->renderSize();
  const double W = render.width, H = render.height;
  // With no usable size subtitles are left out quietly, while annotations make the run fail, as
  // their underlines need the height.
  const bool sized = W > 0 && H > 0;

  std::vector<SubOverlay> subtitles;
  if (request_.subtitles && sized)
    for (const auto& phrase : phrases_)
      if (auto image = renderSubtitleImage(phrase, static_cast<int>(W), static_cast<int>(H)))
        subtitles.push_back({phrase.tStart, phrase.tEnd, *image,
                             subtitleOrigin(QSizeF(image->size()), W, H, request_.background.has_value())});

  // The pointers refer to annotations inside request_, which outlives this call.
  std::vector<std::pair<const Annotation*, QRectF>> resolved;
  std::vector<std::string> unresolved;
  if (!request_.annotations.empty()) {
    if (!sized) return {{"error", "could not determine render size for annotations"}};
    FrameGenerator generator(source_);
    generator.appliesPreferredTrackTransform = true;
    // 150 ticks of 600 accept a frame up to a quarter of a second either side of the annotation's
    // start.
    generator.requestedTimeToleranceBefore = generator.requestedTimeToleranceAfter = MediaTime{150, kTimescale};
    for (const auto& annotation : request_.annotations) {
      // Text that is not found does not stop the export; it is listed in the reply instead.
      if (auto box = resolveBBox(generator, MediaTime::fromSeconds(annotation.tStart, kTimescale), annotation.text))
        resolved.emplace_back(&annotation, *box);
      else
        unresolved.push_back(annotation.text);
    }
  }

  VideoComposition video;
  video.frameDuration = sourceFrameDuration(*source_.videoTrack);
  video.renderSize = QSize(static_cast<int>(std::lround(W)), static_cast<int>(std::lround(H)));
  // Nothing to draw: the frames go through as they are.
  if (!resolved.empty() || !subtitles.empty() || request_.background) {
    std::vector<LineRect> underlines;
    for (const auto& [annotation, box] : resolved)
      underlines.push_back({annotation->tStart, annotation->tEnd, underlineRect(box, H), annotation->color});
    std::optional<VideoBackgroundRenderer::Options> background;
    if (request_.background) {
      background.emplace();
      background->preset = *request_.background;
      background->scale = 0.82;
    }
    video.frameHandler = NarrationOverlay(W, H, std::move(underlines), std::move(subtitles), std::move(background));
  }

  // Only the last extension goes: talk.v2.mov becomes talk.v2.narrated.mp4 in the same folder.
  const fs::path output = input_.parent_path() / (input_.stem().string() + ".narrated.mp4");
  for (const auto& [annotation, box] : resolved)
    Log::info(kTag, "underline '" + annotation->text + "' bbox=" + std::to_string(static_cast<long long>(box.x())) +
                        "," + std::to_string(static_cast<long long>(box.y())) + "," +
                        std::to_string(static_cast<long long>(box.width())) + "," +
                        std::to_string(static_cast<long long>(box.height())) + " t=" +
                        secondsText(annotation->tStart) + "-" + secondsText(annotation->tEnd) + "s");
  // The staged speech and pause clips still exist here, because their folder is removed only when
  // this object is destroyed.
  if (auto exported = exportComposition(composition_, video, output, seams_.exportSeams); !exported)
    return {{"error", "export failed: " + exported.error().description}};

  json result = {{"status", "ok"}, {"output", output.string()}, {"lines_rendered", clips_.size()},
                 {"voice", request_.voice}};
  if (truncated_ > 0) {
    result["truncated_lines"] = truncated_;
    result["note"] = std::to_string(truncated_) + " line(s) were truncated to fit the source duration.";
  }
  if (!request_.annotations.empty()) {
    result["annotations_rendered"] = resolved.size();
    if (!unresolved.empty()) result["annotations_unresolved"] = unresolved;
  }
  const fs::path wordsFile = input_.parent_path() / (input_.stem().string() + ".words.json");
  // The video is finished by now, so a failure here is logged and the status stays ok; the reply
  // just lacks the word fields.
  if (auto written = base::writeFileAtomically(wordsFile, json(words_.words).dump(2)); !written) {
    Log::info(kTag, "could not write words.json: " + written.error());
  } else {
    result["words_json"] = wordsFile.string();
    result["word_count"] = words_.words.size();
    if (words_.estimatedLines > 0) result["words_estimated_lines"] = words_.estimatedLines;
  }
  return result;
}

}  // namespace

// The temporary object dies at the end of this statement, so the work folder is cleared before the
// caller gets the reply, on failure as well.
json narrate(const NarrationRequest& request, TTSManager& speech, const NarrationSeams& seams) {
  return Narration(request, speech, seams).run();
}

}  // namespace vexa::VideoNarratorCoordinator
