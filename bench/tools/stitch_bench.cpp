// The demo stitch end to end: two 30 s 1080p30 segments with cuts, a 2x
// stretch and cached lines, rendered, joined, and subtitles with the "ice"
// background burnt in, beside the ffmpeg command doing the same cut, concat,
// overlay and encode passes with the same codec settings, in the same run.
// Also the orchestration's own share: the job's time outside the media work
// it calls (goal: under 5 %).
//   build/bin/stitch_bench
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/process.h"
#include "bench/video/ffmpeg_command.h"
#include "recording/demo_bag.h"
#include "recording/mp4_writer.h"
#include "speech/tts_manager.h"
#include "tools/stitch_job.h"
#include "tools/tool_services_test_support.h"
#include "video/narrative.h"
#include "video/tts_cache.h"

namespace {

using namespace vexa;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generates two segments with cached speech clips, plans the stitch from the folder, and runs the
// job with its media calls wrapped in timers. commandStitch then makes the same film from the same
// segments with ffmpeg in three stages: a cut per segment, the join, and the overlay. The
// wrappers' sum separates the job's own share from the media work, and secondsSince supplies each
// of these times. The segments, clips and demo.json have to be on disk before planning, which is
// given nothing but the folder.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using bench::ffmpeg;

// Settings for the cut stage, which encodes to a bit rate, whereas the join and the overlay use
// the constant quality of movieVideo. A key frame interval of 60 is two seconds at 30 frames per
// second.
std::vector<std::string> narratedVideo() {
  return {"-c:v", "libx264", "-preset", Mp4Writer::moviePreset, "-profile:v", "high", "-b:v", "8000000",
          "-g",   "60",      "-bf",     "0",                      "-pix_fmt",   "yuv420p"};
}
std::vector<std::string> movieVideo() {
  return {"-c:v", "libx264", "-preset", Mp4Writer::moviePreset, "-crf", std::to_string(Mp4Writer::movieCrf),
          "-profile:v", "high", "-bf", "0", "-pix_fmt", "yuv420p"};
}
std::vector<std::string> movieSound() {
  return {"-c:a", "aac", "-b:a", std::to_string(Mp4Writer::movieAudioBitRate), "-ar",
          std::to_string(Mp4Writer::movieSampleRate), "-ac", "2"};
}
void append(std::vector<std::string>& to, const std::vector<std::string>& more) { to.insert(to.end(), more.begin(), more.end()); }

const char* kLines[] = {"The dashboard opens.", "Filters narrow the list."};

// Output: keep 0-8 with a line, cut 8-12, 12-24 at twice the speed, keep
// 24-30 with a line: 20 s per segment.
json narrative() {
  return {{"spans",
           {{{"op", "keep"}, {"t", 0}, {"to", 8}, {"say", kLines[0]}},
            {{"op", "cut"}, {"t", 8}, {"to", 12}},
            {{"op", "speed"}, {"t", 12}, {"to", 24}, {"factor", 2}},
            {{"op", "keep"}, {"t", 24}, {"to", 30}, {"say", kLines[1]}}}}};
}

// Makes one 30 s segment with a test picture and a tone, plus everything the plan and the
// narration read beside it. False means that an ffmpeg run or the saving of the narrative failed.
bool makeSegment(const fs::path& folder, const std::string& pattern) {
  fs::create_directories(folder);
  if (!ffmpeg({"-f", "lavfi", "-i", pattern, "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-c:v", "libx264",
               "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
               (folder / "video.mp4").string()}))
    return false;
  for (const char* text : kLines) {
    // The clip is stored at the path the cache derives from this voice and text. commandStitch
    // asks for the same path, so the voice must stay the same in both places.
    fs::path clip = TTSCache::cacheFile(folder, "brian", std::nullopt, text).path;
    fs::create_directories(clip.parent_path());
    // The 3 s length is repeated in commandStitch, where each subtitle box is shown for 3 s.
    if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=3", "-c:a", "libmp3lame", clip.string()}))
      return false;
  }
  (void)base::writeFileAtomically(folder / "video.actions.jsonl", R"({"kind":"tool","t":5,"tool":"web.click"})" "\n");
  return bool(Narrative::save(narrative(), folder));
}

// The same passes by the command: one cut per segment, the join, then the
// background and the subtitles drawn over the joined video.
bool commandStitch(const fs::path& bag, const std::vector<fs::path>& segments) {
  std::vector<fs::path> cuts;
  for (const auto& folder : segments) {
    // Trimmed pieces keep their old timestamps, so each is reset to zero before concat. Halving
    // the timestamps turns the 12 s from 12 to 24 into 6 s, and atempo=2 shortens the sound to
    // match. The second line starts at 8 + 6 = 14 s, hence the delay of 14000 ms. normalize=0
    // stops amix from lowering the levels, and duration=first ends the mix with the segment's own
    // sound.
    const std::string graph =
        "[0:v]trim=0:8,setpts=PTS-STARTPTS[v1];[0:v]trim=12:24,setpts=(PTS-STARTPTS)/2[v2];"
        "[0:v]trim=24:30,setpts=PTS-STARTPTS[v3];[v1][v2][v3]concat=n=3:v=1:a=0[v];"
        "[0:a]atrim=0:8,asetpts=PTS-STARTPTS[a1];[0:a]atrim=12:24,asetpts=PTS-STARTPTS,atempo=2[a2];"
        "[0:a]atrim=24:30,asetpts=PTS-STARTPTS[a3];[a1][a2][a3]concat=n=3:v=0:a=1[src];"
        "[1:a]adelay=0:all=1[l1];[2:a]adelay=14000:all=1[l2];"
        "[src][l1][l2]amix=inputs=3:normalize=0:duration=first[a]";
    // The order of the inputs matters: the graph reads the video as input 0 and the two clips as
    // inputs 1 and 2, in the order of kLines.
    std::vector<std::string> args{"-i", (folder / "video.mp4").string()};
    for (const char* text : kLines)
      append(args, {"-i", TTSCache::cacheFile(folder, "brian", std::nullopt, text).path.string()});
    append(args, {"-filter_complex", graph, "-map", "[v]", "-map", "[a]"});
    append(args, narratedVideo());
    append(args, movieSound());
    cuts.push_back(folder / "cut-ffmpeg.mp4");
    args.push_back(cuts.back().string());
    if (!ffmpeg(args)) return false;
  }
  // The graph joins exactly two inputs; another segment would need its own labels here and a
  // larger n.
  std::vector<std::string> join{"-i", cuts[0].string(), "-i", cuts[1].string(), "-filter_complex",
                                "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]", "-map", "[v]", "-map", "[a]", "-r", "30"};
  append(join, movieVideo());
  append(join, movieSound());
  join.push_back((bag / "joined-ffmpeg.mp4").string());
  if (!ffmpeg(join)) return false;
  // The card at 82 % on a two-colour gradient, one subtitle pill per line.
  std::string graph =
      "gradients=s=1920x1080:r=30:c0=0xdbe9f4:c1=0xa7c7e7:n=2:d=40[bg];"
      "[0:v]scale=1574:886[card];[bg][card]overlay=(W-w)/2:(H-h)/2:shortest=1";
  // Each joined segment lasts 20 s with lines at 0 and 14 s, so the second segment's lines fall at
  // 20 and 34 s. These numbers, the 14000 ms delay and the 40 s limit below all follow from
  // narrative() and have to change with it.
  const double starts[] = {0, 14, 20, 34};
  // Each pass chains one more box onto the overlay, drawn only in its own window, for example from
  // 14 to 17 s.
  for (double at : starts)
    graph += ",drawbox=x=660:y=990:w=600:h=60:color=black@0.6:t=fill:enable='between(t," + std::to_string(at) + "," +
             std::to_string(at + 3) + ")'";
  graph += "[v]";
  // The picture comes from the graph, while the sound is taken straight from the joined file and
  // only encoded again.
  std::vector<std::string> overlay{"-i", (bag / "joined-ffmpeg.mp4").string(), "-filter_complex", graph,
                                   "-map", "[v]", "-map", "0:a", "-t", "40"};
  append(overlay, movieVideo());
  append(overlay, movieSound());
  overlay.push_back((bag / "combined-ffmpeg.mp4").string());
  return ffmpeg(overlay);
}

}  // namespace

int main() {
  auto made = base::makeTempDir("vexa-stitch-bench-");
  if (!made) return 1;
  const fs::path bag = *made;
  std::printf("making the segments in %s\n", bag.c_str());
  std::vector<fs::path> folders{bag / "seg-01-a", bag / "seg-02-b"};
  if (!makeSegment(folders[0], "testsrc2=s=1920x1080:r=30:d=30") ||
      !makeSegment(folders[1], "mandelbrot=s=1920x1080:r=30,trim=duration=30"))
    return 1;
  (void)base::writeFileAtomically(bag / "demo.json", R"({"segments":[{"dir":"seg-01-a"},{"dir":"seg-02-b"}]})");

  auto plan = tools::planStitch(bag);
  if (!plan) {
    std::fprintf(stderr, "plan failed: %s\n", plan.error().dump().c_str());
    return 1;
  }
  // The live media work, timed call by call.
  double mediaSeconds = 0;
  tools::StitchServices live = tools::StitchServices::live(tools::sharedSpeech().manager, tools::sharedDemoBag());
  // A copy, so services not replaced below run unchanged. The wrappers call live, not timed;
  // calling timed would make them call themselves without end.
  tools::StitchServices timed = live;
  // Adds the call's duration to mediaSeconds and passes the result through, so the job behaves as
  // it would with the live service. The lambda holds references to locals of main, which outlive
  // the job.
  timed.applyNarrative = [&](const fs::path& s, const json& n, const fs::path& f, TTSProvider* p, const fs::path& o) {
    auto start = Clock::now();
    auto done = live.applyNarrative(s, n, f, p, o);
    mediaSeconds += secondsSince(start);
    return done;
  };
  timed.concat = [&](const std::vector<fs::path>& inputs, const fs::path& output) {
    auto start = Clock::now();
    auto done = live.concat(inputs, output);
    mediaSeconds += secondsSince(start);
    return done;
  };
  timed.narrate = [&](const tools::StitchBurnIn& burnIn) {
    auto start = Clock::now();
    auto done = live.narrate(burnIn);
    mediaSeconds += secondsSince(start);
    return done;
  };
  tools::StitchJobInput input{plan->segments, bag, true, "ice", false, plan->narrationLines, plan->cachedLines,
                              plan->newLines(), {}};
  // Planning is already done, so this time covers the job alone.
  auto start = Clock::now();
  auto outcome = tools::stitchJob(input, timed);
  double ours = secondsSince(start);
  std::printf("result %s\n", outcome.result.dump().c_str());
  if (outcome.result.value("status", "") != "stitched") return 1;

  // Runs on the segments the job has just used and writes only names ending in -ffmpeg.mp4.
  start = Clock::now();
  if (!commandStitch(bag, folders)) return 1;
  double theirs = secondsSince(start);
  // A ratio above 1 means that the job took longer than the commands.
  std::printf("%-44s ours %8.3f s   ffmpeg %8.3f s   ratio %.2f\n", "stitch of 60 s of 1080p30 (one run each)", ours,
              theirs, ours / theirs);
  // What remains after the three wrapped services: with 20 s in all and 19.4 s of media work, 0.6
  // s or 3 % is orchestration.
  std::printf("orchestration: %.3f s of %.3f s (%.2f %%; goal under 5 %%)\n", ours - mediaSeconds, ours,
              100 * (ours - mediaSeconds) / ours);
  std::error_code ec;
  fs::remove_all(bag, ec);
  return 0;
}
