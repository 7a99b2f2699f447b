#pragma once
// Renders a composition frame for frame: every source frame of the video
// track leaves at the output time its segment maps it to (a sped-up stretch
// has its frames closer together, none dropped or made up), turned upright,
// with the sound of every audio track summed beside it. H.264 at an average
// bit rate and AAC, written through a staged file (video/staged_output.h).
#include <QSize>
#include <cstdint>
#include <filesystem>

#include "video/composition_export.h"

namespace vexa {

struct MappedFrameExport {
  QSize renderSize;  // odd sides are encoded padded to even
  std::int64_t averageBitRate = 8'000'000;
  int maxKeyframeInterval = 60;
  int expectedFrameRate = 30;
  ExportSeams seams;
};

// Errors: the libraries' own, else code 42 "writer failed to start" when the
// writer refuses to open, or 43 "writer status: 3" when it fails on the way.
VideoResult<void> exportMappedFrames(const Composition& composition, const MappedFrameExport& settings,
                                     const std::filesystem::path& output);

// Ticks a second for output times that stay apart when stretches are sped up
// by at most `speedUp`.
int mappedTimescale(double speedUp);

}  // namespace vexa
