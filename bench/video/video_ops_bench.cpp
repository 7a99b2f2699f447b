// The video operations beside the ffmpeg command doing the same work with
// the same encoder settings (libx264 High, CRF 18, "medium", no B-frames,
// yuv420p; AAC 192 kbit/s at 44.1 kHz; +faststart), in one run:
// - joining two 30 s 1080p30 clips with sound (the concat filter);
// - a 60 s still clip of a 1080p frame (the frame looped);
// - one frame from the middle of a 10-minute 1080p file (a seek, then
//   decoding forward to the frame).
// Each is the median of three runs, reported as a ratio to the command.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/process.h"
#include "recording/mp4_writer.h"
#include "video/frame_generator.h"
#include "video/video_ops.h"

namespace {

using namespace vexa;
namespace fs = std::filesystem;

constexpr int kRuns = 3;

bool ffmpeg(std::vector<std::string> arguments) {
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  base::ProcessOptions options;
  options.timeout = std::chrono::minutes(15);
  auto ran = base::runProcess(argv, options);
  if (!ran || ran->exitCode != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", ran ? ran->err.c_str() : ran.error().c_str());
    return false;
  }
  return true;
}

std::vector<std::string> encoderSettings() {
  return {"-c:v",       "libx264",
          "-preset",    Mp4Writer::moviePreset,
          "-crf",       std::to_string(Mp4Writer::movieCrf),
          "-profile:v", "high",
          "-bf",        "0",
          "-pix_fmt",   "yuv420p",
          "-movflags",  "+faststart"};
}

std::vector<std::string> soundSettings() {
  return {"-c:a", "aac",
          "-b:a", std::to_string(Mp4Writer::movieAudioBitRate),
          "-ar",  std::to_string(Mp4Writer::movieSampleRate),
          "-ac",  "2"};
}

double medianSeconds(const std::function<bool()>& work) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!work()) return -1;
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* what, double ours, double theirs) {
  std::printf("%-44s ours %8.3f s   ffmpeg %8.3f s   ratio %.2f\n", what, ours, theirs, ours / theirs);
}

}  // namespace

int main() {
  auto made = base::makeTempDir("vexa-video-bench-");
  if (!made) return 1;
  const fs::path dir = *made;
  std::printf("making the clips in %s\n", dir.c_str());
  for (const char* name : {"a.mp4", "b.mp4"}) {
    std::string pattern =
        name[0] == 'a' ? "testsrc2=s=1920x1080:r=30:d=30" : "mandelbrot=s=1920x1080:r=30,trim=duration=30";
    if (!ffmpeg({"-f", "lavfi", "-i", pattern, "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-c:v", "libx264",
                 "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", (dir / name).string()}))
      return 1;
  }
  {
    std::ofstream list(dir / "list.txt");
    for (int i = 0; i < 20; ++i) list << "file '" << (dir / "a.mp4").string() << "'\n";
  }
  if (!ffmpeg(
          {"-f", "concat", "-safe", "0", "-i", (dir / "list.txt").string(), "-c", "copy", (dir / "long.mp4").string()}))
    return 1;

  double oursJoin = medianSeconds([&] {
    return bool(VideoOps::concat({dir / "a.mp4", dir / "b.mp4"}, dir / "joined.mp4"));
  });
  double theirsJoin = medianSeconds([&] {
    std::vector<std::string> args{"-i",
                                  (dir / "a.mp4").string(),
                                  "-i",
                                  (dir / "b.mp4").string(),
                                  "-filter_complex",
                                  "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]",
                                  "-map",
                                  "[v]",
                                  "-map",
                                  "[a]",
                                  "-r",
                                  "30"};
    for (auto& s : encoderSettings()) args.push_back(s);
    for (auto& s : soundSettings()) args.push_back(s);
    args.push_back((dir / "joined-ffmpeg.mp4").string());
    return ffmpeg(args);
  });
  report("join two 30 s 1080p30 clips", oursJoin, theirsJoin);

  double oursStill =
      medianSeconds([&] { return bool(VideoOps::stillVideo(dir / "a.mp4", 10, 60, dir / "still.mp4")); });
  double theirsStill = medianSeconds([&] {
    std::vector<std::string> args{"-ss",
                                  "10",
                                  "-i",
                                  (dir / "a.mp4").string(),
                                  "-an",
                                  "-vf",
                                  "loop=loop=-1:size=1:start=0,setpts=N/30/TB",
                                  "-r",
                                  "30",
                                  "-frames:v",
                                  "1800"};
    for (auto& s : encoderSettings()) args.push_back(s);
    args.push_back((dir / "still-ffmpeg.mp4").string());
    return ffmpeg(args);
  });
  report("60 s still clip of a 1080p frame", oursStill, theirsStill);

  auto long10 = Asset::load(dir / "long.mp4");
  if (!long10) return 1;
  double oursFrame = medianSeconds([&] {
    FrameGenerator generator(*long10);
    generator.requestedTimeToleranceBefore = MediaTime::zero();
    generator.requestedTimeToleranceAfter = MediaTime::zero();
    return bool(generator.copyImage(MediaTime::fromSeconds(305)));
  });
  double theirsFrame = medianSeconds([&] {
    return ffmpeg({"-ss", "305", "-i", (dir / "long.mp4").string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                   "bgra", "/dev/null"});
  });
  report("one frame in the middle of 10 min of 1080p", oursFrame, theirsFrame);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
