/*
 * Joins clips into one film and cuts a rectangle out of every frame of a video, with the placement
 * arithmetic for both. Each operation loads its assets, lays picture and sound on a composition,
 * describes in a VideoComposition how the frames are to be treated, and hands both to
 * exportComposition. The join places each clip by a transform that holds for its stretch of time,
 * whereas the crop redraws each frame in a handler. A load failure or a refused picture insert
 * returns before the export starts.
 */
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "video/video_ops.h"

namespace vexa::VideoOps {
namespace {

VideoResult<Loaded> loadInput(const Path& path) {
  auto asset = Asset::load(path);
  if (!asset) return asset.error();
  if (!asset->videoTrack) return VideoError::ops(4, "no video track in " + asset->fileName());
  Loaded loaded{*asset, asset->duration, asset->videoTrack->renderSize()};
  return loaded;
}

// Rounds to whole pixels and never gives less than 1, so a size of 0.4 still yields a picture.
QSize pixelSize(SizeF size) {
  return {std::max(1, static_cast<int>(std::lround(size.width))),
          std::max(1, static_cast<int>(std::lround(size.height)))};
}

}  // namespace

QRectF clampedCropRect(double W, double H, double x, double y, double width, double height) {
  // The corner is clamped first, because the room left for the size depends on it. In a frame 100
  // wide, x = 80 with width 50 gives 80 and 20, and x = -10 with width 50 gives 0 and 50: the
  // width is not reduced by the part that lay outside.
  const double cx = std::max(0.0, std::min(x, W));
  const double cy = std::max(0.0, std::min(y, H));
  const double cw = std::max(1.0, std::min(width, W - cx));
  const double ch = std::max(1.0, std::min(height, H - cy));
  return {cx, cy, cw, ch};
}

QTransform fitTransform(SizeF clip, SizeF render) {
  // An empty clip size gets the identity too, which keeps the divisions below from dividing by
  // zero.
  if (clip == render || clip.width <= 0 || clip.height <= 0) return {};
  // The smaller ratio lets the whole clip fit and leaves bars on the other axis. For 640 × 480 in
  // 1920 × 1080 the ratios are 3 and 2.25, so the clip becomes 1440 × 1080 with tx = 240 and ty =
  // 0.
  double s = std::min(render.width / clip.width, render.height / clip.height);
  double tx = (render.width - clip.width * s) / 2;
  double ty = (render.height - clip.height * s) / 2;
  return QTransform(s, 0, 0, s, tx, ty);
}

VideoResult<void> concat(const std::vector<Path>& inputs, const Path& output, const ExportSeams& seams) {
  if (inputs.empty()) return VideoError::ops(3, "concat requires at least one input");
  std::vector<Loaded> loaded;
  for (const auto& input : inputs) {
    auto one = loadInput(input);
    if (!one) return one.error();
    loaded.push_back(std::move(*one));
  }
  const SizeF render = loaded.front().renderSize;

  Composition composition;
  auto& videoTrack = composition.addTrack(MediaKind::video);
  auto& audioTrack = composition.addTrack(MediaKind::audio);
  VideoComposition video;
  video.frameDuration = {1, 30};
  video.renderSize = pixelSize(render);
  MediaTime cursor = MediaTime::zero();
  for (const auto& clip : loaded) {
    MediaTimeRange whole{MediaTime::zero(), clip.duration};
    if (auto inserted = videoTrack.insertTimeRange(whole, clip.asset, cursor); !inserted) return inserted.error();
    // A clip without sound leaves its span of the audio track empty.
    if (clip.asset.audioTrack) (void)audioTrack.insertTimeRange(whole, clip.asset, cursor);
    // Frames arrive upright, so the clip fits by its turned size.
    video.instructions.push_back({{cursor, clip.duration}, fitTransform(clip.renderSize, render)});
    // Moves on by the whole clip even when it has no sound, which keeps picture and sound of the
    // following clips together.
    cursor = cursor + clip.duration;
  }
  return exportComposition(composition, video, output, seams);
}

VideoResult<void> crop(const Path& input, const Path& output, double x, double y, double width, double height) {
  auto asset = Asset::load(input);
  if (!asset) return asset.error();
  if (!asset->videoTrack) return VideoError::ops(1, "no video track in " + asset->fileName());
  SizeF size = asset->videoTrack->renderSize();
  const QRectF area = clampedCropRect(size.width, size.height, x, y, width, height);

  Composition composition;
  MediaTimeRange whole{MediaTime::zero(), asset->duration};
  if (auto inserted = composition.addTrack(MediaKind::video).insertTimeRange(whole, *asset, MediaTime::zero());
      !inserted)
    return inserted.error();
  if (asset->audioTrack) (void)composition.addTrack(MediaKind::audio).insertTimeRange(whole, *asset, MediaTime::zero());

  // Frames here have their origin at the top-left, so the rows are taken as
  // they are, with no flip to a bottom-left origin.
  VideoComposition video;
  video.frameDuration = sourceFrameDuration(*asset->videoTrack);
  video.renderSize = pixelSize({area.width(), area.height()});
  video.frameHandler = [area](const QImage& source, MediaTime) {
    // Rounded the same way as renderSize above. The two must stay equal, since this image is the
    // output frame.
    QImage cut(QSize(std::max(1, static_cast<int>(std::lround(area.width()))),
                     std::max(1, static_cast<int>(std::lround(area.height())))),
               QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and a rectangle of fractional size may not cover the
    // last row or column: a width of 100.6 is rounded up to 101.
    cut.fill(Qt::black);
    QPainter painter(&cut);
    painter.drawImage(QPointF(0, 0), source, area);
    return cut;
  };
  return exportComposition(composition, video, output);
}

}  // namespace vexa::VideoOps
