// The background render beside the ffmpeg command that draws the same
// picture, in one run:
// - composing one 1080p frame (the gradient, shadow and mask prepared once,
//   as a render does), and the first frame with that preparation;
// - rendering a 60 s 1080p30 recording with sound with the default options,
//   beside ffmpeg given the background with its shadow and the rounded mask
//   as precomputed images, scaling the frame to 82 % and overlaying it, with
//   the same encoder settings (libx264 High, CRF 18, "medium", no B-frames,
//   yuv420p, +faststart; AAC 192 kbit/s at 44.1 kHz).
//   build/bin/render_bench
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "bench/video/background_stills.h"
#include "bench/video/ffmpeg_command.h"
#include "recording/mp4_writer.h"
#include "video/video_background_renderer.h"

namespace {

using namespace vexa;
using bench::ffmpeg;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

QImage testFrame(int w, int h) {
  QImage frame(w, h, QImage::Format_RGB32);
  QPainter painter(&frame);
  QLinearGradient colours(0, 0, w, h);
  colours.setColorAt(0, Qt::darkCyan);
  colours.setColorAt(1, Qt::yellow);
  painter.fillRect(frame.rect(), colours);
  return frame;
}

void benchCompose() {
  constexpr int W = 1920, H = 1080, kFrames = 60;
  const VideoBackgroundRenderer::Options options;
  const QImage frame = testFrame(W, H);
  auto start = Clock::now();
  VideoBackgroundRenderer::FrameComposer composer(options, W, H, frame.rect());
  (void)composer.compose(frame);
  const double first = since(start);
  std::vector<double> times;
  for (int i = 0; i < kFrames; ++i) {
    start = Clock::now();
    QImage out = composer.compose(frame);
    times.push_back(since(start));
    if (out.isNull()) std::fprintf(stderr, "no frame\n");
  }
  std::sort(times.begin(), times.end());
  std::printf("composeFrame 1080p: first frame (with preparation) %.1f ms, then median %.2f ms a frame\n",
              first * 1000, times[times.size() / 2] * 1000);
  std::fflush(stdout);
}

int benchRender(const fs::path& dir) {
  constexpr int W = 1920, H = 1080;
  const fs::path recording = dir / "recording.mp4";
  std::printf("making a 60 s 1080p30 recording in %s\n", dir.c_str());
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a",
               "aac", "-shortest", recording.string()}))
    return 1;

  // The command's inputs: the background with an opaque card's shadow, and
  // the card's rounded mask, both as the renderer makes them.
  const VideoBackgroundRenderer::Options options;
  const QRect card = bench::saveBackgroundStills(options, W, H, dir);

  auto start = Clock::now();
  auto rendered = VideoBackgroundRenderer::shared().render(recording, dir / "ours.mp4", options);
  const double ours = since(start);
  if (!rendered) {
    std::fprintf(stderr, "render failed: %s\n", rendered.error().description.c_str());
    return 1;
  }
  std::printf("render 60 s 1080p30, default options: ours %.2f s\n", ours);
  std::fflush(stdout);

  const std::string graph = "[0:v]scale=" + std::to_string(card.width()) + ":" + std::to_string(card.height()) +
                            ":flags=bicubic,format=rgba[frame];[frame][2:v]alphamerge[card];"
                            "[1:v][card]overlay=x=" + std::to_string(card.x()) + ":y=" +
                            std::to_string(card.y()) + ":shortest=1,format=yuv420p[v]";
  // The still inputs last as long as the recording, or the graph never ends.
  std::vector<std::string> args{"-i",   recording.string(), "-loop", "1", "-framerate", "30", "-t", "60",
                                "-i",   (dir / "background.png").string(), "-loop", "1", "-framerate", "30", "-t", "60",
                                "-i",   (dir / "mask.png").string(), "-filter_complex", graph, "-map", "[v]",
                                "-map", "0:a", "-c:v", "libx264", "-preset", Mp4Writer::moviePreset, "-crf",
                                std::to_string(Mp4Writer::movieCrf), "-profile:v", "high", "-bf", "0", "-pix_fmt",
                                "yuv420p", "-movflags", "+faststart", "-c:a", "aac", "-b:a",
                                std::to_string(Mp4Writer::movieAudioBitRate), "-ar",
                                std::to_string(Mp4Writer::movieSampleRate), "-ac", "2",
                                (dir / "ffmpeg.mp4").string()};
  start = Clock::now();
  if (!ffmpeg(args)) return 1;
  const double theirs = since(start);
  std::printf("render 60 s 1080p30, default options: ours %.2f s, ffmpeg %.2f s, ratio %.2f\n", ours, theirs,
              ours / theirs);
  return 0;
}

}  // namespace

int main() {
  benchCompose();
  auto made = base::makeTempDir("vexa-render-bench-");
  if (!made) return 1;
  int status = benchRender(*made);
  std::error_code ec;
  fs::remove_all(*made, ec);
  return status;
}
