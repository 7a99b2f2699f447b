/*
 * Lays a movie's frames, scaled and rounded, on a gradient with a blurred shadow, and exports the
 * result with its sound. render loads the source, builds a composition of the whole or of the
 * ranges from keptRanges, and gives the exporter a handler that composes each frame. A
 * FrameComposer draws the gradient, shadow and mask once, and compose only reads them, so several
 * threads can use one. composeFrame keeps the latest composer behind a mutex for callers without
 * their own. Layers carry their canvas position in offset(), and the helpers subtract offsets to
 * draw one on another.
 */
#include "video/video_background_renderer.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "video/composition_export.h"

namespace vexa {
namespace {

// shadowImage writes pixels straight into this layout and isOpaque reads it without converting, so
// a change here must be followed in both.
constexpr auto kLayerFormat = QImage::Format_ARGB32_Premultiplied;

// Rounds to the nearest pixel. Zero, negative and NaN sides all become 0, which gives a null
// canvas for callers to test.
int canvasSide(double side) { return side > 0 ? static_cast<int>(std::lround(side)) : 0; }

QColor colorOf(const RGBColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue); }

// The whole pixels a rectangle touches.
QRect pixelBounds(const QRectF& rect) {
  // An empty rectangle becomes a QRect of size 0, from which transparentLayer makes a null image;
  // the callers test for that.
  if (rect.isEmpty()) return {};
  // Rounding outward takes in partly covered pixels: 28.8 to 291.2 becomes 28 to 292, a width of
  // 264.
  int left = static_cast<int>(std::floor(rect.left()));
  int top = static_cast<int>(std::floor(rect.top()));
  int right = static_cast<int>(std::ceil(rect.right()));
  int bottom = static_cast<int>(std::ceil(rect.bottom()));
  return {left, top, right - left, bottom - top};
}

QImage transparentLayer(const QRect& bounds) {
  QImage layer(bounds.size(), kLayerFormat);
  // A new QImage holds uninitialised memory, and pixels that are not painted later must be clear.
  layer.fill(Qt::transparent);
  layer.setOffset(bounds.topLeft());
  return layer;
}

// R: the frame scaled by `scale` and centred on the canvas, whatever its origin.
QRectF cardRect(double scale, double W, double H, QRect extent) {
  // On a 400 x 300 canvas a frame of that size at 0.82 becomes 328 x 246 at (36, 27). Only the
  // extent's size is used.
  double w = extent.width() * scale, h = extent.height() * scale;
  return {(W - w) / 2, (H - h) / 2, w, h};
}

// The source scaled and moved so that its extent becomes `card`, on a layer
// over the pixels the card touches.
QImage placedFrame(const QImage& source, double scale, const QRectF& card) {
  QImage layer = transparentLayer(pixelBounds(card));
  if (layer.isNull()) return layer;
  QPainter painter(&layer);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Painting is relative to the layer, so its offset is taken off and just the fraction remains:
  // 28.8 - 28 = 0.8. The move comes before the scaling, otherwise it would be scaled too.
  painter.translate(card.left() - layer.offset().x(), card.top() - layer.offset().y());
  painter.scale(scale, scale);
  painter.drawImage(0, 0, source);
  return layer;
}

// White where the rounded card covers a pixel, by how much it covers it.
QImage roundedMask(const QRectF& rect, double radius) {
  QImage mask = transparentLayer(pixelBounds(rect));
  if (mask.isNull()) return mask;
  // Antialiasing turns partial cover into partial alpha, which is what makes the card's edges and
  // corners smooth.
  QPainter painter(&mask);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The generator takes its radius as a 32-bit float.
  const double r = std::max(0.0f, static_cast<float>(radius));
  path.addRoundedRect(rect.translated(-mask.offset()), r, r);
  painter.fillPath(path, Qt::white);
  return mask;
}

// Keeps `layer` only where `mask` covers it; both placed on the canvas.
void applyMask(QImage& layer, const QImage& mask) {
  QPainter painter(&layer);
  // DestinationIn multiplies the layer by the mask's alpha: a pixel half covered by the mask keeps
  // half of its own alpha.
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.drawImage(mask.offset() - layer.offset(), mask);
  // Pixels the mask does not reach are outside the rounded card.
  QRegion outside = QRegion(layer.rect()) - QRegion(QRect(mask.offset() - layer.offset(), mask.size()));
  // drawImage changes nothing beyond the mask's rectangle, so the layer's pixels around it would
  // stay fully visible without this clearing. With a null mask that is the whole layer.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  for (const QRect& part : outside) painter.fillRect(part, Qt::transparent);
}

// Uses the painter's default source-over mode. Parts of the layer beyond the canvas, such as a
// wide shadow margin, are clipped.
void drawOver(QImage& canvas, const QImage& layer) {
  if (layer.isNull()) return;
  QPainter painter(&canvas);
  painter.drawImage(layer.offset() - canvas.offset(), layer);
}

bool isOpaque(const QImage& image) {
  if (!image.hasAlphaChannel()) return true;
  // Both listed formats keep alpha in the same place of a QRgb, so they are read directly; others
  // are converted first.
  QImage pixels = image.format() == QImage::Format_ARGB32 || image.format() == kLayerFormat
                      ? image
                      : image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    for (int x = 0; x < pixels.width(); ++x)
      if (qAlpha(row[x]) != 255) return false;
  }
  return true;
}

// One pass of a Gaussian along rows (`step` 1) or columns (`step` the row
// length) of a plane, zero beyond its edges; each tap is a whole-row
// multiply-add, so the loops stay flat over contiguous floats.
void blurRows(const std::vector<float>& in, std::vector<float>& out, int width, int height,
              const std::vector<float>& kernel) {
  const int r = static_cast<int>(kernel.size() / 2);
  // The taps are added up in place, so the output must start at zero. It must also be another
  // plane than the input, which is still being read.
  std::fill(out.begin(), out.end(), 0.0f);
  for (int y = 0; y < height; ++y) {
    const float* src = in.data() + static_cast<std::size_t>(y) * width;
    float* dst = out.data() + static_cast<std::size_t>(y) * width;
    for (int k = -r; k <= r; ++k) {
      const float weight = kernel[k + r];
      // The limits keep x + k inside the row. With width 10, k = -2 starts at x = 2 and k = 2
      // stops before x = 8; a tap further out than the row is wide leaves an empty loop.
      const int from = std::max(0, -k), to = std::min(width, width - k);
      for (int x = from; x < to; ++x) dst[x] += weight * src[x + k];
    }
  }
}

void blurColumns(const std::vector<float>& in, std::vector<float>& out, int width, int height,
                 const std::vector<float>& kernel) {
  const int r = static_cast<int>(kernel.size() / 2);
  // shadowImage passes its original plane as this output, so the old alpha has to be wiped before
  // adding.
  std::fill(out.begin(), out.end(), 0.0f);
  for (int y = 0; y < height; ++y) {
    float* dst = out.data() + static_cast<std::size_t>(y) * width;
    // Only rows y + k inside the plane are visited: for y = 1, r = 3 and height 10, k runs from -1
    // to 3.
    for (int k = std::max(-r, -y); k <= std::min(r, height - 1 - y); ++k) {
      const float weight = kernel[k + r];
      const float* src = in.data() + static_cast<std::size_t>(y + k) * width;
      for (int x = 0; x < width; ++x) dst[x] += weight * src[x];
    }
  }
}

// Normalised taps of a Gaussian of standard deviation `sigma`, three sigmas
// to each side of the centre.
std::vector<float> gaussianKernel(double sigma) {
  // sigma must be above 0, since it is a divisor below; the caller makes sure of it. For 38 the
  // reach is 114 and the kernel has 229 taps.
  const int r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel(2 * r + 1);
  double sum = 0;
  // The assignment inside the sum adds the value as rounded to float, the one really stored.
  for (int i = -r; i <= r; ++i) sum += kernel[i + r] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
  // Dividing by the sum brings the taps to a total of one, so an even area keeps its alpha
  // although the curve is cut off at three sigmas.
  for (auto& tap : kernel) tap = static_cast<float>(tap / sum);
  return kernel;
}

// Compares what affects drawing and leaves out speed, trims and kept ranges, which only shape the
// timeline. A new drawing option must be added here, or composeFrame could reuse a composer made
// for another look.
bool sameLook(const VideoBackgroundRenderer::Options& a, const VideoBackgroundRenderer::Options& b) {
  return a.preset == b.preset && a.scale == b.scale && a.cornerRadius == b.cornerRadius &&
         a.shadowBlur == b.shadowBlur && a.shadowOpacity == b.shadowOpacity && a.shadowOffsetY == b.shadowOffsetY;
}

}  // namespace

VideoBackgroundRenderer& VideoBackgroundRenderer::shared() {
  static VideoBackgroundRenderer renderer;
  return renderer;
}

QImage VideoBackgroundRenderer::gradientImage(const BackgroundPreset& preset, double W, double H) {
  QImage canvas(canvasSide(W), canvasSide(H), kLayerFormat);
  if (canvas.isNull()) return canvas;
  // On 400 x 300, angle 0 gives dx = 400 and dy = 0, a run from (0, 150) to (400, 150). At a
  // quarter turn dy = 300, so after the flip the run goes from y = 300, the bottom, up to y = 0.
  const double dx = std::cos(preset.angle) * W, dy = std::sin(preset.angle) * H;
  // The run's two points are given with y upward; the canvas has y downward.
  const QPointF start(W / 2 - dx / 2, H - (H / 2 - dy / 2));
  const QPointF end(W / 2 + dx / 2, H - (H / 2 + dy / 2));
  // Two equal points give the gradient no direction, so the first colour fills the canvas.
  if (start == end) {
    canvas.fill(colorOf(preset.color0));
    return canvas;
  }
  QLinearGradient gradient(start, end);
  gradient.setSpread(QGradient::PadSpread);
  gradient.setColorAt(0, colorOf(preset.color0));
  gradient.setColorAt(1, colorOf(preset.color1));
  QPainter(&canvas).fillRect(canvas.rect(), gradient);
  return canvas;
}

QImage VideoBackgroundRenderer::roundCorners(const QImage& image, const QRectF& rect, double radius) {
  QImage card = transparentLayer(pixelBounds(rect));
  if (card.isNull()) return card;
  {
    // The block ends this painter before applyMask opens its own, as an image can have just one
    // active painter.
    QPainter painter(&card);
    // Source mode copies colour and alpha as they are. Parts of the card that the image does not
    // reach stay clear.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(image.offset() - card.offset(), image);
  }
  applyMask(card, roundedMask(rect, radius));
  return card;
}

QImage VideoBackgroundRenderer::shadowImage(const QImage& image, double blur, double offsetY, double opacity) {
  // The margin equals the kernel's reach, so the blur fades out inside the layer: a blur of 38
  // adds 114 pixels on each side.
  const int r = blur > 0 ? static_cast<int>(std::ceil(3 * blur)) : 0;
  const QRect bounds(image.offset() - QPoint(r, r), image.size() + QSize(2 * r, 2 * r));
  QImage shadow = transparentLayer(bounds);
  // The shift is made by placing the layer elsewhere, rounded to whole pixels. The sign turns
  // because the option counts upward: -18 puts the shadow 18 pixels lower.
  shadow.setOffset(bounds.topLeft() + QPoint(0, static_cast<int>(std::lround(-offsetY))));
  // Written as a negation so that an opacity of NaN also leaves the layer clear.
  if (image.isNull() || !(opacity > 0)) return shadow;

  const int width = bounds.width(), height = bounds.height();
  std::vector<float> plane(static_cast<std::size_t>(width) * height, 0.0f);
  const QImage pixels = image.convertToFormat(kLayerFormat);
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    // Row y + r and column r put the silhouette in the middle of its margin.
    float* dst = plane.data() + static_cast<std::size_t>(y + r) * width + r;
    for (int x = 0; x < pixels.width(); ++x) dst[x] = qAlpha(row[x]) / 255.0f * static_cast<float>(opacity);
  }
  if (r > 0) {
    const auto kernel = gaussianKernel(blur);
    std::vector<float> across(plane.size());
    // A Gaussian splits into a row pass and a column pass with the same result. At reach 114 that
    // is 2 x 229 taps a pixel, not 229 x 229.
    blurRows(plane, across, width, height, kernel);
    blurColumns(across, plane, width, height, kernel);
  }
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
    const float* src = plane.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      // The clamp keeps an opacity above 1 from running past the 8-bit alpha.
      int alpha = static_cast<int>(std::lround(std::clamp(src[x], 0.0f, 1.0f) * 255));
      row[x] = qRgba(0, 0, 0, alpha);  // black, so premultiplied is the same
    }
  }
  return shadow;
}

VideoBackgroundRenderer::FrameComposer::FrameComposer(const Options& options, double W, double H, QRect sourceExtent)
    : options_(options), W_(W), H_(H), sourceExtent_(sourceExtent) {
  // The order matters: the mask is cut from card_, and the shadow below is cast by the mask onto
  // the finished gradient.
  card_ = cardRect(options.scale, W, H, sourceExtent);
  background_ = gradientImage(options.preset, W, H);
  mask_ = roundedMask(card_, options.cornerRadius);
  // An opaque frame's card is the mask itself, so its shadow is known now.
  drawOver(background_, shadowImage(mask_, options.shadowBlur, options.shadowOffsetY, options.shadowOpacity));
}

bool VideoBackgroundRenderer::FrameComposer::serves(const Options& options, double W, double H,
                                                    QRect sourceExtent) const {
  // Sizes and options are compared exactly. A tiny difference merely costs a new composer, while a
  // loose match could give a wrong picture.
  return W == W_ && H == H_ && sourceExtent == sourceExtent_ && sameLook(options, options_);
}

QImage VideoBackgroundRenderer::FrameComposer::compose(const QImage& source) const {
  // No mask means the card has no area, for instance at scale 0; the gradient alone is the frame.
  if (mask_.isNull()) return background_;
  QImage card = placedFrame(source, options_.scale, card_);
  applyMask(card, mask_);
  // The source is tested, not the card, because the card's rounded corners are transparent in any
  // case.
  if (!isOpaque(source)) {
    // A see-through frame casts a lighter shadow than the one prepared.
    QImage canvas = gradientImage(options_.preset, W_, H_);
    drawOver(canvas, shadowImage(card, options_.shadowBlur, options_.shadowOffsetY, options_.shadowOpacity));
    drawOver(canvas, card);
    return canvas;
  }
  // background_ must stay without a card for the next frame and for other threads, so the drawing
  // goes onto a copy.
  QImage canvas = background_.copy();
  drawOver(canvas, card);
  return canvas;
}

QImage VideoBackgroundRenderer::composeFrame(const QImage& source, const Options& options, double W, double H) {
  // Callers compose frame after frame with the same options and sizes; the
  // last composer made serves them all.
  static std::mutex lock;
  static std::shared_ptr<const FrameComposer> last;  // guarded by lock
  const QRect extent(source.offset(), source.size());
  std::shared_ptr<const FrameComposer> composer;
  {
    // The lock covers just the pointer. Building and composing run outside it, so threads don't
    // wait for each other; two may build at once, and the later one is kept. The shared_ptr keeps
    // a replaced composer alive while it is in use.
    std::lock_guard guard(lock);
    if (last && last->serves(options, W, H, extent)) composer = last;
  }
  if (!composer) {
    composer = std::make_shared<const FrameComposer>(options, W, H, extent);
    std::lock_guard guard(lock);
    last = composer;
  }
  return composer->compose(source);
}

VideoResult<std::vector<std::pair<double, double>>> VideoBackgroundRenderer::keptRanges(const Options& options,
                                                                                       double duration) {
  char total[64];
  std::snprintf(total, sizeof total, "%.2f", duration);
  std::vector<std::pair<double, double>> ranges;
  if (options.keepRanges.empty()) {
    // Trims are clamped to the source: -5 and 99 on a 10 s source become 0 and 10. Equal ends are
    // refused below, so a source of no length fails here even without trims.
    const double start = std::max(0.0, options.trimStart.value_or(0));
    const double end = std::min(duration, options.trimEnd.value_or(duration));
    if (!(start < end))
      return VideoError::render(4, "trim_end (" + secondsText(end) + "s) must be greater than trim_start (" +
                                       secondsText(start) + "s); source is " + total + "s");
    ranges.emplace_back(start, end);
    return ranges;
  }
  // The pairs are copies, so the options stay unchanged. On a 10 s source (20, 25) becomes (20,
  // 10) and is dropped, as is an empty (3, 3).
  for (auto [start, end] : options.keepRanges) {
    start = std::max(0.0, start);
    end = std::min(duration, end);
    if (start < end) ranges.emplace_back(start, end);
  }
  // Once sorted by start, an overlap always shows between two neighbours, so the loop below needs
  // to compare only those.
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (ranges.empty())
    return VideoError::render(4, std::string("keep_ranges resolved to empty after clamping; source is ") + total + "s");
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const auto& [previousStart, previousEnd] = ranges[i - 1];
    const auto& [start, end] = ranges[i];
    if (previousEnd > start)
      return VideoError::render(5, "keep_ranges overlap between (" + secondsText(previousStart) + ", " +
                                       secondsText(previousEnd) + ") and (" + secondsText(start) + ", " +
                                       secondsText(end) + ")");
  }
  return ranges;
}

VideoResult<Composition> VideoBackgroundRenderer::makeEditedComposition(const Asset& source, const Options& options) {
  Composition composition;
  auto& videoTrack = composition.addTrack(MediaKind::video);
  CompositionTrack* audioTrack = source.audioTrack ? &composition.addTrack(MediaKind::audio) : nullptr;

  auto ranges = keptRanges(options, source.duration.seconds());
  if (!ranges) return ranges.error();
  // The cursor is where the next range goes in the output: (1, 3) is placed at 0 and (5, 8) at 2.
  MediaTime cursor = MediaTime::zero();
  double total = 0;
  for (const auto& [start, end] : *ranges) {
    const MediaTimeRange range{MediaTime::fromSeconds(start), MediaTime::fromSeconds(end - start)};
    if (auto inserted = videoTrack.insertTimeRange(range, source, cursor); !inserted) return inserted.error();
    // A range whose sound can't be inserted stays silent and does not stop the edit. The cursor
    // follows the picture, so later sound remains in step.
    if (audioTrack) (void)audioTrack->insertTimeRange(range, source, cursor);
    cursor = cursor + range.duration;
    total += end - start;
  }
  // A speed of 0 or below leaves the length alone and is kept away from the division.
  if (options.speed != 1.0 && options.speed > 0) {
    const MediaTime length = MediaTime::fromSeconds(total);
    // Only the value is divided and the timescale stays: 3 s at speed 2 becomes 1.5 s.
    const MediaTime sped{static_cast<std::int64_t>(std::llround(static_cast<double>(length.value) / options.speed)),
                         length.timescale};
    // Sound is squeezed with the picture; the mix keeps its pitch.
    composition.scaleTimeRange({MediaTime::zero(), length}, sped);
  }
  return composition;
}

VideoResult<void> VideoBackgroundRenderer::render(const std::filesystem::path& input,
                                                  const std::filesystem::path& output, const Options& options) const {
  auto source = Asset::load(input);
  if (!source) return source.error();
  if (!source->videoTrack) return VideoError::render(1, "no video track in " + input.filename().string());
  // Frames reach the handler upright, so the canvas has the displayed size.
  const SizeF upright = source->videoTrack->renderSize();
  const double W = upright.width, H = upright.height;

  // A speed of 0 or below also counts as an edit, so such a render takes the edited path with its
  // single sound track although nothing is scaled.
  const bool edited = options.trimStart || options.trimEnd || options.speed != 1.0 || !options.keepRanges.empty();
  Composition composition;
  if (edited) {
    auto made = makeEditedComposition(*source, options);
    if (!made) return made.error();
    composition = std::move(*made);
  } else {
    const MediaTimeRange whole{MediaTime::zero(), source->duration};
    if (auto inserted = composition.addTrack(MediaKind::video).insertTimeRange(whole, *source, MediaTime::zero());
        !inserted)
      return inserted.error();
    // Every sound stream, summed into the movie's one sound track.
    for (const auto& sound : source->audioTracks)
      (void)composition.addTrack(MediaKind::audio)
          .insertTimeRange(whole, source->withAudioTrack(sound), MediaTime::zero());
  }

  VideoComposition video;
  video.renderSize = QSize(canvasSide(W), canvasSide(H));
  // Refuses a displayed size that rounds to nothing before any drawing is prepared for it.
  if (video.renderSize.isEmpty()) return VideoError::render(2, "could not create export session");
  video.frameDuration = sourceFrameDuration(*source->videoTrack);
  auto composer = std::make_shared<const FrameComposer>(options, W, H, QRect(QPoint(0, 0), video.renderSize));
  // The handler holds its own copies and a share of the composer, so it does not depend on this
  // function's locals. A frame of another size or offset than expected goes to composeFrame, which
  // makes a composer for its real extent.
  video.frameHandler = [composer, options, W, H](const QImage& frame, MediaTime) {
    if (composer->serves(options, W, H, QRect(frame.offset(), frame.size()))) return composer->compose(frame);
    return composeFrame(frame, options, W, H);
  };
  return exportComposition(composition, video, output);
}

}  // namespace vexa
