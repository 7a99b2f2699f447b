// The video operations beside the ffmpeg command doing the same work with
// the same encoder settings (libx264 High, CRF 18, "medium", no B-frames,
// yuv420p; AAC 192 kbit/s at 44.1 kHz; +faststart), in one run:
// - joining two 30 s 1080p30 clips with sound (the concat filter);
// - a 60 s still clip of a 1080p frame (the frame looped);
// - one frame from the middle of a 10-minute 1080p file (a seek, then
//   decoding forward to the frame).
// Each is the median of three runs, reported as a ratio to the command.
//
// With the argument "narrative", only a narrative with cuts, a 2x stretch, a
// pause and three cached lines applied to a 60 s 1080p30 recording, beside
// the command doing the same trims, speed (setpts, atempo), hold and lines
// at their offsets (adelay, amix without normalisation), both encoding
// libx264 High at 8 Mbit/s average with key frames at most 60 apart and AAC
// 192 kbit/s; goal: no slower than 1.25x the command.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "bench/video/ffmpeg_command.h"
#include "recording/mp4_writer.h"
#include "video/frame_generator.h"
#include "video/tts_cache.h"
#include "video/video_ops.h"

namespace {

using namespace vexa;
using bench::ffmpeg;
namespace fs = std::filesystem;

constexpr int kRuns = 3;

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

// The three lines, their spans' output starts and the narrative.
int benchNarrative(const fs::path& dir) {
  std::printf("making the recording and the lines in %s\n", dir.c_str());
  const fs::path recording = dir / "video.mp4";
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
               "-c:a", "aac", "-shortest", recording.string()}))
    return 1;
  const char* texts[] = {"First line", "Second line", "Third line"};
  std::vector<fs::path> lines;
  for (const char* text : texts) {
    lines.push_back(TTSCache::cacheFile(dir, "brian", std::nullopt, text).path);
    fs::create_directories(lines.back().parent_path());
    if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=4", "-c:a", "libmp3lame", lines.back().string()}))
      return 1;
  }
  // Output: keep 0-10 at 0, speed 20-40 at 10, hold at 20 for 2, keep 40-50
  // at 22, keep 50-60 at 32.
  json narrative = {{"spans",
                     {{{"op", "keep"}, {"t", 0}, {"to", 10}, {"say", texts[0]}},
                      {{"op", "cut"}, {"t", 10}, {"to", 20}},
                      {{"op", "speed"}, {"t", 20}, {"to", 40}, {"factor", 2}},
                      {{"op", "pause"}, {"t", 40}, {"to", 40}, {"duration", 2}},
                      {{"op", "keep"}, {"t", 40}, {"to", 50}, {"say", texts[1]}},
                      {{"op", "keep"}, {"t", 50}, {"to", 60}, {"say", texts[2]}}}}};
  auto start = std::chrono::steady_clock::now();
  auto applied = VideoOps::applyNarrative(recording, narrative, dir, nullptr, dir / "cut.mp4");
  double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!applied) {
    std::fprintf(stderr, "applyNarrative failed: %s\n", applied.error().description.c_str());
    return 1;
  }
  const std::string graph =
      "[0:v]trim=0:10,setpts=PTS-STARTPTS[v1];"
      "[0:v]trim=20:40,setpts=(PTS-STARTPTS)/2[v2];"
      "[0:v]trim=start=40:duration=0.03,setpts=PTS-STARTPTS,loop=loop=59:size=1,setpts=N/30/TB[v3];"
      "[0:v]trim=40:60,setpts=PTS-STARTPTS[v4];"
      "[v1][v2][v3][v4]concat=n=4:v=1:a=0[v];"
      "[0:a]atrim=0:10,asetpts=PTS-STARTPTS[a1];"
      "[0:a]atrim=20:40,asetpts=PTS-STARTPTS,atempo=2[a2];"
      "anullsrc=r=44100:cl=mono,atrim=duration=2[a3];"
      "[0:a]atrim=40:60,asetpts=PTS-STARTPTS[a4];"
      "[a1][a2][a3][a4]concat=n=4:v=0:a=1[src];"
      "[1:a]adelay=0:all=1[l1];[2:a]adelay=22000:all=1[l2];[3:a]adelay=32000:all=1[l3];"
      "[src][l1][l2][l3]amix=inputs=4:normalize=0:duration=first[a]";
  std::vector<std::string> args{"-i", recording.string()};
  for (const auto& line : lines) args.insert(args.end(), {"-i", line.string()});
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-preset",
                           Mp4Writer::moviePreset, "-profile:v", "high", "-b:v", "8000000", "-g", "60", "-bf", "0",
                           "-pix_fmt", "yuv420p"});
  for (auto& s : soundSettings()) args.push_back(s);
  args.push_back((dir / "cut-ffmpeg.mp4").string());
  start = std::chrono::steady_clock::now();
  if (!ffmpeg(args)) return 1;
  double theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("result %s\n", applied->result.dump().c_str());
  report("narrative on 60 s of 1080p30 (one run each)", ours, theirs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto made = base::makeTempDir("vexa-video-bench-");
  if (!made) return 1;
  const fs::path dir = *made;
  if (argc > 1 && std::string(argv[1]) == "narrative") {
    int status = benchNarrative(dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
  }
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
