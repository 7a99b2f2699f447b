#pragma once
// The operations that edit video files on disk: join, crop, still clips and
// poster frames. Each reads its inputs, writes its output and answers a
// VideoError (domain "Vexa.VideoOps", or the libraries' "FFmpeg").
#include <QRectF>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "video/composition_export.h"

namespace vexa::VideoOps {

using Path = std::filesystem::path;

// One input of a join once its properties are read.
struct Loaded {
  Asset asset;
  MediaTime duration;
  SizeF renderSize;
};

// The inputs one after the other at 30 frames per second, each fitted into
// the first one's render size; clips without sound are silent in the result.
VideoResult<void> concat(const std::vector<Path>& inputs, const Path& output, const ExportSeams& seams = {});

// The rectangle (pixels of the upright video, origin top-left) of every frame,
// clamped to the frame; the sound goes along.
VideoResult<void> crop(const Path& input, const Path& output, double x, double y, double width, double height);

// The frame at `atTime`, unchanged, for `duration` seconds at `fps`; no sound.
VideoResult<void> stillVideo(const Path& input, double atTime, double duration, const Path& output,
                             std::int32_t fps = 30, const ExportSeams& seams = {});

// One frame as a PNG ("png" in any case) or else a JPEG image.
VideoResult<void> poster(const Path& input, double at, const Path& output, const std::string& format, double quality);

// The crop rectangle kept inside a W × H frame, never narrower or lower
// than one pixel.
QRectF clampedCropRect(double W, double H, double x, double y, double width, double height);

// The placement of a clip of `clip` size into the `render` size: scaled to
// fit and centred, or the identity when the sizes agree.
QTransform fitTransform(SizeF clip, SizeF render);

}  // namespace vexa::VideoOps
