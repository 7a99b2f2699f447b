/*
 * Works out where underlines and subtitle pills go and paints them on each frame. The placement
 * functions compute in the y-up render space, and the call operator flips each rectangle through
 * toPictureSpace just before drawing. Every frame starts from the source or from the composed
 * background, then gets its underlines, then at most one pill on top.
 */
#include "video/video_narrator_overlays.h"

#include <QPainter>
#include <algorithm>

namespace vexa::VideoNarratorCoordinator {
namespace {

constexpr double kBackgroundScale = 0.82;
constexpr double kLowestSubtitle = 16.0;

// Both ends count, so two overlays that meet at one instant are both active there.
bool shownAt(double tStart, double tEnd, double t) { return tStart <= t && t <= tEnd; }

}  // namespace

double underlineThickness(double renderHeight) { return std::max(3.0, renderHeight / 400); }

QRectF underlineRect(const QRectF& textBox, double renderHeight) {
  const double t = underlineThickness(renderHeight);
  // A box at y 200, 40 high, in a 1080 render has its bottom edge at 1080 - 200 - 40 = 840. With t
  // = 3 the line's centre lies 4.5 below that and its lower edge another 1.5, giving 834.
  const double y = renderHeight - textBox.y() - textBox.height() - 1.5 * t - t / 2;
  return {textBox.x(), y, textBox.width(), t};
}

QPointF subtitleOrigin(QSizeF image, double renderWidth, double renderHeight, bool background) {
  const double x = (renderWidth - image.width()) / 2;
  if (!background) return {x, renderHeight - image.height() - 0.05 * renderHeight};
  // The scaled video leaves 18 % of the height, half of it below: 97.2 px of 1080.
  const double band = (1 - kBackgroundScale) / 2 * renderHeight;
  return {x, std::max(kLowestSubtitle, band / 2 - image.height() / 2)};
}

// The flip is its own inverse: applied twice with the same height it gives back the first
// rectangle.
QRectF toPictureSpace(const QRectF& rect, double renderHeight) {
  return {rect.x(), renderHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

NarrationOverlay::NarrationOverlay(double renderWidth, double renderHeight, std::vector<LineRect> underlines,
                                   std::vector<SubOverlay> subtitles,
                                   std::optional<VideoBackgroundRenderer::Options> background)
    : width_(renderWidth),
      height_(renderHeight),
      underlines_(std::move(underlines)),
      subtitles_(std::move(subtitles)),
      background_(std::move(background)) {}

QImage NarrationOverlay::operator()(const QImage& source, MediaTime time) const {
  // A source already in ARGB32 comes back sharing its pixels; painting detaches the copy, so the
  // caller's image stays unchanged.
  QImage frame = background_ ? VideoBackgroundRenderer::composeFrame(source, *background_, width_, height_)
                                   .convertToFormat(QImage::Format_ARGB32)
                             : source.convertToFormat(QImage::Format_ARGB32);
  const double t = time.seconds();
  QPainter painter(&frame);
  if (!background_)
    for (const auto& line : underlines_)
      if (shownAt(line.tStart, line.tEnd, t)) painter.fillRect(toPictureSpace(line.rect, height_), line.color);
  // The first match in list order wins, so the order of the subtitles decides which of two
  // overlapping pills is drawn.
  auto shown = std::find_if(subtitles_.begin(), subtitles_.end(),
                            [t](const SubOverlay& s) { return shownAt(s.tStart, s.tEnd, t); });
  if (shown != subtitles_.end()) {
    QRectF place = toPictureSpace(QRectF(shown->origin, QSizeF(shown->image.size())), height_);
    painter.drawImage(place.topLeft(), shown->image);
  }
  return frame;
}

}  // namespace vexa::VideoNarratorCoordinator
