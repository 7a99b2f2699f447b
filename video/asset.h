#pragma once
// A media file as the operations see it: its duration, its first video and
// first audio stream, and the video's natural size with the display matrix
// that turns it upright (the preferred transform).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "video/media_time.h"
#include "video/video_error.h"

namespace vexa {

// x' = a·x + c·y + tx, y' = b·x + d·y + ty: the container's display matrix.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
};

struct SizeF {
  double width = 0;
  double height = 0;
  friend bool operator==(const SizeF&, const SizeF&) = default;
};

struct AssetVideoTrack {
  int streamIndex = -1;
  int naturalWidth = 0;
  int naturalHeight = 0;
  AffineTransform preferredTransform;
  double nominalFrameRate = 0;  // frames per second, 0 when unknown
  // The natural size turned by the preferred transform without its
  // translation: |a·w + c·h| × |b·w + d·h|.
  SizeF renderSize() const;
};

struct AssetAudioTrack {
  int streamIndex = -1;
};

struct Asset {
  std::filesystem::path path;
  MediaTime duration;
  std::optional<AssetVideoTrack> videoTrack;
  std::optional<AssetAudioTrack> audioTrack;  // the first of audioTracks
  std::vector<AssetAudioTrack> audioTracks;

  // Probes the file; a file the libraries cannot read fails with their error.
  static VideoResult<Asset> load(const std::filesystem::path& path);
  std::string fileName() const { return path.filename().string(); }
  // The same file seen through another of its sound streams.
  Asset withAudioTrack(const AssetAudioTrack& track) const;
};

}  // namespace vexa
