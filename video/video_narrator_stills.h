#pragma once
// The narration's freeze frames: which source time a time of the
// composition's video track shows, and the still clip that holds it.
#include <filesystem>
#include <optional>

#include "video/composition_export.h"

namespace vexa::VideoNarratorCoordinator {

// The source time shown at composition time `time`, through the first
// segment whose target range holds it; nothing when none does.
std::optional<MediaTime> sourceTime(MediaTime time, const CompositionTrack& track);

// ⌊duration × 30⌋ (at least one) identical frames of the source at `at`,
// upright, the clip ending at `duration`.
VideoResult<void> writeStillClip(const Asset& sourceAsset, MediaTime at, double duration,
                                 const std::filesystem::path& outputURL, const ExportSeams& seams = {});

}  // namespace vexa::VideoNarratorCoordinator
