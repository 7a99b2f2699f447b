#pragma once
// What a narrated video draws over its frames: underlines under the text
// found on screen and the one subtitle pill of the moment, over the video
// or over the background that frames it. Placement is worked out in the
// render space (pixels, origin bottom-left, y up) and turned once into the
// picture's top-left space for drawing.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <optional>
#include <vector>

#include "video/video_background_renderer.h"

namespace vexa::VideoNarratorCoordinator {

// One underline: seconds on the output timeline, its rectangle in the render space.
struct LineRect {
  double tStart = 0;
  double tEnd = 0;
  QRectF rect;
  QColor color;
};

// One subtitle: seconds on the output timeline, the pill and where its
// bottom-left corner lies in the render space.
struct SubOverlay {
  double tStart = 0;
  double tEnd = 0;
  QImage image;
  QPointF origin;
};

// max(3, H / 400).
double underlineThickness(double renderHeight);
// A text's box (pixels of the frame, origin top-left) to the underline one
// thickness below it, as wide as the box.
QRectF underlineRect(const QRectF& textBox, double renderHeight);
// Centred, the top 5 % of H below the frame's top; with a background, in
// the middle of the lower margin band and at least 16 px up.
QPointF subtitleOrigin(QSizeF image, double renderWidth, double renderHeight, bool background);
// A rectangle of the render space in the picture's top-left space.
QRectF toPictureSpace(const QRectF& rect, double renderHeight);

// The per-frame drawing of a narrated video; everything it reads is fixed
// before the export starts, so any thread may call it for any frame. On a
// background the underlines are not drawn: the text they were found under
// has moved with the scaled video.
class NarrationOverlay {
 public:
  NarrationOverlay(double renderWidth, double renderHeight, std::vector<LineRect> underlines,
                   std::vector<SubOverlay> subtitles,
                   std::optional<VideoBackgroundRenderer::Options> background = std::nullopt);
  QImage operator()(const QImage& source, MediaTime time) const;

 private:
  double width_;
  double height_;
  std::vector<LineRect> underlines_;
  std::vector<SubOverlay> subtitles_;
  std::optional<VideoBackgroundRenderer::Options> background_;
};

}  // namespace vexa::VideoNarratorCoordinator
