#pragma once
// The one writer of still clips: a frame of a video, turned upright, written
// as an H.264 MP4 of identical frames and no sound. The join's still clips
// and the narration's freeze frames differ only in the recipe.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "video/composition_export.h"

namespace vexa {

struct StillClipRecipe {
  MediaTime tolerance;  // before and after the requested time
  std::int32_t fps = 30;
  std::int64_t frameCount = 1;       // checked by the caller
  std::optional<double> endSeconds;  // when the last frame lasts until a set end
  std::function<VideoError()> noFrame;
  std::function<VideoError()> writerRefused;  // the writer did not start
  std::function<VideoError()> writerFailed;   // it failed without a library error
  ExportSeams seams;
};

VideoResult<void> writeStillClip(const std::filesystem::path& input, MediaTime at, const std::filesystem::path& output,
                                 const StillClipRecipe& recipe);

// A frame count made from duration × fps that is no finite whole number of at
// least one frame within 32 bits is refused before anything is written.
bool frameCountInRange(double count);

}  // namespace vexa
