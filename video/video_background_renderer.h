#pragma once
// A screen recording laid onto a gradient background: every frame scaled
// down and centred on a canvas of the source's upright size, with rounded
// corners and a soft drop shadow. Images here are QImages placed on the
// canvas at their offset() (origin top-left, y down); the options keep the
// renderer's own convention of y growing upward, so a negative shadowOffsetY
// moves the shadow down.
#include <QImage>
#include <QRectF>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "video/background_presets.h"
#include "video/composition.h"

namespace vexa {

class VideoBackgroundRenderer {
 public:
  struct Options {
    BackgroundPreset preset = BackgroundPresets::all().front();
    double scale = 0.82;
    double cornerRadius = 22;
    double shadowBlur = 38;  // the Gaussian's standard deviation, canvas pixels
    double shadowOpacity = 0.45;
    double shadowOffsetY = -18;
    double speed = 1.0;
    std::optional<double> trimStart;  // seconds of source time
    std::optional<double> trimEnd;
    std::vector<std::pair<double, double>> keepRanges;  // when set, the trims do not count
  };

  static VideoBackgroundRenderer& shared();

  // Renders `input` onto the background as an MPEG-4 movie at `output`,
  // whose folder must exist. The movie is written under a new name beside
  // the output and renamed over it when complete, so an earlier file there
  // survives a failure; a folder at the output is refused and left alone.
  // Without edits the whole source goes through with all its sound; with
  // trims, kept ranges or a speed, its first video and audio track.
  VideoResult<void> render(const std::filesystem::path& input, const std::filesystem::path& output,
                           const Options& options) const;

  // The source ranges an edit keeps, in order, for a source of `duration`
  // seconds: the trims' one range, or the kept ranges clamped, non-empty and
  // sorted (touching is fine, overlapping is not).
  static VideoResult<std::vector<std::pair<double, double>>> keptRanges(const Options& options, double duration);

  // One W × H output frame from one source frame, whose extent is its size
  // at its offset(). Safe from any thread.
  static QImage composeFrame(const QImage& source, const Options& options, double W, double H);

  // The canvas filled with the preset's gradient, its end colours held
  // beyond its two points.
  static QImage gradientImage(const BackgroundPreset& preset, double W, double H);
  // `image` inside `rect` with rounded corners, transparent elsewhere; the
  // result covers the pixels `rect` touches.
  static QImage roundCorners(const QImage& image, const QRectF& rect, double radius);
  // A black silhouette of `image` with its alpha times `opacity`, blurred
  // by a Gaussian of standard deviation `blur` and moved by `offsetY`
  // (upward positive).
  static QImage shadowImage(const QImage& image, double blur, double offsetY, double opacity);

  // What a frame's composition needs besides the frame: the gradient with
  // the shadow of an opaque card on it, and the card's rounded mask. They
  // depend only on the options, the canvas and the source's extent, so a
  // render makes them once for all its frames.
  class FrameComposer {
   public:
    FrameComposer(const Options& options, double W, double H, QRect sourceExtent);
    QImage compose(const QImage& source) const;
    // Made for these options, this canvas and a source of this extent.
    bool serves(const Options& options, double W, double H, QRect sourceExtent) const;

   private:
    Options options_;
    double W_, H_;
    QRect sourceExtent_;
    QRectF card_;          // R: where the scaled frame lies on the canvas
    QImage background_;    // the gradient with the opaque card's shadow
    QImage mask_;          // the rounded card's coverage, over the pixels R touches
  };

 private:
  VideoBackgroundRenderer() = default;
  static VideoResult<Composition> makeEditedComposition(const Asset& source, const Options& options);
};

}  // namespace vexa
