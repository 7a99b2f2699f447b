/*
 * Turns a single frame of a video into a movie that repeats it. The frame is grabbed before
 * anything is staged, so a failed load or grab leaves the output folder untouched. The movie is
 * then written to the staging path and takes the output's name once finish() has succeeded; a
 * return before that lets the StagedOutput destructor remove the partial file.
 */
#include "video/still_clip_writer.h"

#include <cmath>
#include <limits>

#include "recording/mp4_writer.h"
#include "video/frame_generator.h"
#include "video/staged_output.h"

namespace vexa {

bool frameCountInRange(double count) {
  return std::isfinite(count) && count >= 0 && count <= std::numeric_limits<std::int32_t>::max();
}

VideoResult<void> writeStillClip(const std::filesystem::path& input, MediaTime at, const std::filesystem::path& output,
                                 const StillClipRecipe& recipe) {
  auto asset = Asset::load(input);
  if (!asset) return asset.error();
  FrameGenerator generator(*asset);
  generator.appliesPreferredTrackTransform = true;
  generator.requestedTimeToleranceBefore = recipe.tolerance;
  generator.requestedTimeToleranceAfter = recipe.tolerance;
  auto grabbed = generator.copyImage(at);
  // A grab can fail without an error of its own; the recipe then supplies one.
  if (!grabbed) return grabbed.error() ? *grabbed.error() : recipe.noFrame();
  const QImage& image = grabbed->image;

  auto staged = StagedOutput::begin(output);
  if (!staged) return staged.error();
  Mp4Writer::Options options = movieOptions(image.size(), false, recipe.seams);
  options.frameRate = recipe.fps;
  int refusal = 0;
  // Declared after staged, so the writer is destroyed before the staging file is removed.
  auto writer = Mp4Writer::open(staged->stagingPath().string(), options, &refusal);
  if (!writer) return refusal != 0 ? VideoError::ffmpeg(refusal) : recipe.writerRefused();
  auto& out = **writer;
  auto failure = [&] {
    if (int code = out.libraryError(); code != 0) return VideoError::ffmpeg(code);
    return recipe.writerFailed();
  };

  // Converted once; every later frame repeats it.
  for (std::int64_t i = 0; i < recipe.frameCount; ++i) {
    // Computed from the index, so rounding does not add up: at 30 fps, frame 45 is at 1.5 s.
    double seconds = static_cast<double>(i) / recipe.fps;
    auto written = i == 0 ? out.writeVideo(image.constBits(), seconds, static_cast<int>(image.bytesPerLine()))
                          : out.repeatVideo(seconds);
    if (!written) return failure();
  }
  if (auto finished = out.finish(recipe.endSeconds); !finished) return failure();
  return staged->commit();
}

}  // namespace vexa
