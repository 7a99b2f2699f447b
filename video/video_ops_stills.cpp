/*
 * Turns a single frame of a video into a clip that holds it or into a PNG or JPEG image. For a
 * clip, the request is checked and packed into a recipe of rate, frame count and error values, and
 * writeStillClip does the rest. For an image, the time is clamped, the frame is grabbed and
 * encoded into a staged file, and the commit comes last. Failures come back as VideoError values.
 */
#include <QImageWriter>
#include <algorithm>
#include <cmath>

#include "video/frame_generator.h"
#include "video/staged_output.h"
#include "video/still_clip_writer.h"
#include "video/video_ops.h"

namespace vexa::VideoOps {

VideoResult<void> stillVideo(const Path& input, double atTime, double duration, const Path& output, std::int32_t fps,
                             const ExportSeams& seams) {
  auto writerFailed = [] { return VideoError::ops(23, "still mp4 writer failed"); };
  // n = max(1, duration × fps rounded half away from zero).
  double product = duration * fps;
  // Must come before the cast to int64 below, which is undefined for infinite or oversized values.
  if (fps <= 0 || !frameCountInRange(std::round(product)))
    return VideoError::ops(23, "still mp4 writer failed: " + secondsText(duration) + " s at " + std::to_string(fps) +
                                   " fps is no whole number of frames");
  StillClipRecipe recipe;
  recipe.tolerance = MediaTime::fromSeconds(0.5);
  recipe.fps = fps;
  // 0.25 s at 10 fps is 2.5 and gives 3 frames; 0.016 s at 30 fps rounds to 0 and is raised to 1.
  recipe.frameCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(product)));
  recipe.noFrame = [atTime] { return VideoError::ops(21, "couldn't extract frame at t=" + secondsText(atTime)); };
  recipe.writerRefused = writerFailed;
  recipe.writerFailed = writerFailed;
  recipe.seams = seams;
  if (!std::isfinite(atTime)) return recipe.noFrame();
  return writeStillClip(input, MediaTime::fromSeconds(atTime), output, recipe);
}

VideoResult<void> poster(const Path& input, double at, const Path& output, const std::string& format, double quality) {
  auto asset = Asset::load(input);
  if (!asset) return asset.error();
  const double d = asset->duration.seconds();
  // The lower bound is applied last, so a clip shorter than 0.01 s yields 0 and not a negative
  // time. In a 3 s clip, 99 becomes 2.99.
  const double t = std::max(0.0, std::min(at, d - 0.01));

  FrameGenerator generator(*asset);
  generator.appliesPreferredTrackTransform = true;
  generator.requestedTimeToleranceBefore = MediaTime::fromSeconds(0.2);
  generator.requestedTimeToleranceAfter = MediaTime::fromSeconds(0.2);
  auto grabbed = generator.copyImage(MediaTime::fromSeconds(t));
  if (!grabbed) {
    if (grabbed.error()) return *grabbed.error();
    return VideoError::ops(7, "failed to extract frame at " + secondsText(t) + "s");
  }

  std::string lowered = format;
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  const QByteArray type = lowered == "png" ? "png" : "jpeg";
  const std::string shownPath = output.string();

  auto staged = StagedOutput::begin(output);
  if (!staged) return VideoError::ops(8, "could not create image destination at " + shownPath);
  QImageWriter writer(QString::fromStdString(staged->stagingPath().string()), type);
  if (!writer.canWrite()) return VideoError::ops(8, "could not create image destination at " + shownPath);
  // The quality is clamped to 0.1 to 1 and scaled for Qt, so 0.85 becomes 85.
  writer.setQuality(static_cast<int>(std::lround(std::max(0.1, std::min(quality, 1.0)) * 100)));
  if (!writer.write(grabbed->image.convertToFormat(QImage::Format_RGB32)))
    return VideoError::ops(9, "could not finalise image at " + shownPath);
  // Closing flushes buffered bytes, so the commit takes a complete file.
  writer.device()->close();
  if (auto committed = staged->commit(); !committed)
    return VideoError::ops(9, "could not finalise image at " + shownPath);
  return {};
}

}  // namespace vexa::VideoOps
