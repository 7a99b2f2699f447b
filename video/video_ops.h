#pragma once
// The operations that edit video files on disk: join, crop, still clips and
// poster frames. Each reads its inputs, writes its output and answers a
// VideoError (domain "Vexa.VideoOps", or the libraries' "FFmpeg").
#include <QRectF>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "video/composition_export.h"

namespace vexa {
class TTSProvider;
}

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

// Where one applied span landed in the narrated clip: its index in the
// narrative's "spans", the output time it starts at, and the length of the
// held frame added after it while its line ran on (zero without one).
struct AppliedSpan {
  std::size_t index = 0;
  MediaTime outputStart;
  MediaTime tail;
};

struct AppliedNarrative {
  // "lines_rendered", "tts_missing", "preset", "duration", "width", "height".
  json result;
  std::vector<AppliedSpan> spans;
  // One record per spoken line, placed or without a clip, in span order.
  std::vector<json> lines;
};

// A recorded segment laid out by its narrative and encoded into `output`:
// kept stretches in span order, cuts left out, speed stretches retimed,
// pauses and overrunning lines holding a frame, and each line of a kept
// stretch spoken where the stretch starts. Lines come from the speech cache
// in `workingFolder`, synthesised through `provider` when it is given; the
// still clips "pause-<n>.mp4" and "tts-tail-<n>.mp4" are written there too.
// An earlier output stays until the new one is complete.
VideoResult<AppliedNarrative> applyNarrative(const Path& source, const json& narrative, const Path& workingFolder,
                                             TTSProvider* provider, const Path& output,
                                             const ExportSeams& seams = {});

// "libx264 h264@<megabits>Mbps" and the average bit rate it names, from
// the render size's pixel count.
std::int64_t narratedBitRate(int width, int height);

}  // namespace vexa::VideoOps
