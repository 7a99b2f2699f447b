#pragma once
// Renders a composition into an MP4 movie: its video frames in output order
// on the composition's frame grid, each drawn by the instruction that covers
// it or handed to a per-frame handler, and its sound mixed beside them.
// H.264 and AAC with the export's settings (recording/mp4_writer.h).
#include <QImage>
#include <QSize>
#include <QTransform>
#include <filesystem>
#include <functional>
#include <vector>

#include "recording/mp4_writer.h"
#include "video/composition.h"

namespace vexa {

struct VideoCompositionInstruction {
  MediaTimeRange timeRange;
  // Places the upright source frame on the canvas; black shows elsewhere.
  QTransform layerTransform;
};

struct VideoComposition {
  MediaTime frameDuration{1, 30};
  QSize renderSize;
  std::vector<VideoCompositionInstruction> instructions;
  // When set, it makes every output frame from the upright source frame at
  // that composition time, in place of the instructions.
  std::function<QImage(const QImage& source, MediaTime time)> frameHandler;
};

struct ExportSeams {
  int failAfterPackets = -1;  // see Mp4Writer::Options
};

// One frame of the track's own rate (30 a second when it tells none), so an
// export on that grid neither drops nor doubles frames.
MediaTime sourceFrameDuration(const AssetVideoTrack& track);

// A finished movie's writer at a render size, with sound or without.
Mp4Writer::Options movieOptions(QSize renderSize, bool audio, const ExportSeams& seams);

// Writes the movie to `output` through a staged file (video/staged_output.h).
VideoResult<void> exportComposition(const Composition& composition, const VideoComposition& video,
                                    const std::filesystem::path& output, const ExportSeams& seams = {});

}  // namespace vexa
