#pragma once
// One picture of a video at a requested time: the frame shown nearest that
// time within the tolerances before and after it, with the time it really
// has (seek to the key frame before, then decode forward).
#include <QImage>
#include <optional>

#include "video/asset.h"

namespace vexa {

struct GeneratedFrame {
  QImage image;  // BGRA (QImage::Format_ARGB32)
  MediaTime actualTime;
};

class FrameGenerator {
 public:
  explicit FrameGenerator(Asset asset) : asset_(std::move(asset)) {}

  bool appliesPreferredTrackTransform = false;
  // Unbounded when unset.
  std::optional<MediaTime> requestedTimeToleranceBefore;
  std::optional<MediaTime> requestedTimeToleranceAfter;

  // The library's error, or no error at all when no frame lies within the
  // tolerances (each caller names that case itself).
  Expected<GeneratedFrame, std::optional<VideoError>> copyImage(MediaTime time) const;

 private:
  Asset asset_;
};

}  // namespace vexa
