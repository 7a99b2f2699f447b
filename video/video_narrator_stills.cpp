/*
 * Maps a composition time back to the source and writes the clip that holds one source frame
 * still. The clip function works out the frame count, fills a recipe with it and the narrator's
 * own errors, and leaves the writing to the shared writer.
 */
#include "video/video_narrator_stills.h"

#include <cmath>

#include "video/still_clip_writer.h"

namespace vexa::VideoNarratorCoordinator {

std::optional<MediaTime> sourceTime(MediaTime time, const CompositionTrack& track) {
  for (const auto& segment : track.segments()) {
    if (!segment.targetRange.contains(time)) continue;
    // With a 2 s target showing 4 s of source, a time 0.5 s in lies 0.5 / 2 × 4 = 1 s into the
    // source range.
    double into = (time - segment.targetRange.start).seconds() / segment.targetRange.duration.seconds() *
                  segment.sourceRange.duration.seconds();
    return segment.sourceRange.start + MediaTime::fromSeconds(into);
  }
  return std::nullopt;
}

VideoResult<void> writeStillClip(const Asset& sourceAsset, MediaTime at, double duration,
                                 const std::filesystem::path& outputURL, const ExportSeams& seams) {
  constexpr int kFps = 30;
  // Kept as a double so its range is checked before the cast to an integer.
  double product = std::floor(duration * kFps);
  // The writer ends in the failed state (3) for a clip no frame count fits.
  if (!frameCountInRange(product) || !std::isfinite(duration) || duration <= 0)
    return VideoError::narrator(
        4, "writer finished with status 3: " + secondsText(duration) + " s is no whole number of frames");
  StillClipRecipe recipe;
  recipe.tolerance = MediaTime::fromSeconds(0.25);
  recipe.fps = kFps;
  recipe.frameCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(product));
  // The end is the duration itself: 1.99 s holds 59 frames, which alone would cover about 1.967 s.
  recipe.endSeconds = duration;
  recipe.noFrame = [at] {
    return VideoError::narrator(1, "failed to extract frame at " + secondsText(at.seconds()) + "s");
  };
  recipe.writerRefused = [] { return VideoError::narrator(2, "writer.startWriting() returned false"); };
  recipe.writerFailed = [] { return VideoError::narrator(4, "writer finished with status 3"); };
  recipe.seams = seams;
  // Qualified to pick the outer namespace's writer over this function of the same name.
  return vexa::writeStillClip(sourceAsset.path, at, outputURL, recipe);
}

}  // namespace vexa::VideoNarratorCoordinator
