#pragma once
// The background renderer's picture as stills for the ffmpeg command: the
// gradient with an opaque card's shadow, and the card's rounded mask as grey
// levels, which ffmpeg's alphamerge reads as alpha.
#include <QImage>
#include <QPainter>
#include <QRect>
#include <cmath>
#include <filesystem>

#include "video/video_background_renderer.h"

namespace vexa::bench {

// "background.png" and "mask.png" in `dir`; the card's place and size.
inline QRect saveBackgroundStills(const VideoBackgroundRenderer::Options& options, int W, int H,
                                  const std::filesystem::path& dir) {
  const double w = W * options.scale, h = H * options.scale;
  const QRectF card((W - w) / 2, (H - h) / 2, w, h);
  QImage white(static_cast<int>(std::ceil(card.right())) - static_cast<int>(card.left()),
               static_cast<int>(std::ceil(card.bottom())) - static_cast<int>(card.top()), QImage::Format_RGB32);
  white.fill(Qt::white);
  white.setOffset(QPoint(static_cast<int>(card.left()), static_cast<int>(card.top())));
  QImage mask = VideoBackgroundRenderer::roundCorners(white, card, options.cornerRadius);
  QImage background = VideoBackgroundRenderer::gradientImage(options.preset, W, H);
  QImage shadow =
      VideoBackgroundRenderer::shadowImage(mask, options.shadowBlur, options.shadowOffsetY, options.shadowOpacity);
  QPainter(&background).drawImage(shadow.offset(), shadow);
  background.save(QString::fromStdString((dir / "background.png").string()));
  QImage coverage = mask.convertToFormat(QImage::Format_Alpha8);
  coverage.reinterpretAsFormat(QImage::Format_Grayscale8);
  coverage.save(QString::fromStdString((dir / "mask.png").string()));
  return QRect(mask.offset(), mask.size());
}

}  // namespace vexa::bench
