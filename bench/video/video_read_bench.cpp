// Reading videos back, in one run:
// - "read" of a 60 s 1080p recording at 2 frames a second, in seconds per
//   minute of video, with the process held to 2 and then 8 cores, beside
//   the ffmpeg command extracting the same frames as PNG and Debian's
//   tesseract command recognising them, 8 at a time (one thread each);
// - "transcribe" of 60 s of espeak-ng speech in a video, beside
//   pocketsphinx_continuous on the same speech at 16 kHz; the recogniser's
//   2.5 s settle after its last final result is reported apart.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/process.h"
#include "bench/bench_shell.h"
#include "bench/bench_timing.h"
#include "bench/video/ffmpeg_command.h"
#include "platform/linux/pocketsphinx_speech_recognizer.h"
#include "platform/linux/tesseract_text_recognizer.h"
#include "platform/platform.h"
#include "tools/recording_jobs.h"
#include "video/video_reader.h"

namespace {

using namespace vexa;
namespace fs = std::filesystem;

constexpr double kSeconds = 60;
constexpr int kRuns = 3;

// Twelve screens of five seconds, each with a heading of its own and the
// same two lines below it, as a 1080p30 H.264 recording.
bool makeRecording(const fs::path& out) {
  const std::string font = "fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontcolor=black:fontsize=48";
  std::string graph = "drawtext=" + font + ":x=120:y=120:text='Screen %{eif\\:floor(t/5)+1\\:d} of the demo',"
                      "drawtext=" + font + ":x=120:y=260:text='Open the settings and choose a theme',"
                      "drawtext=" + font + ":x=120:y=400:text='Press save to keep your changes'";
  return bench::ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=1920x1080:r=30:d=60", "-vf", graph, "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", out.string()});
}

bool holdToCores(int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < count; ++i) CPU_SET(i, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

void benchRead(const fs::path& folder, const fs::path& recording) {
  platform::install<platform::TextRecognizer>(std::make_shared<platform::TesseractTextRecognizer>());
  for (int cores : {2, 8}) {
    if (!holdToCores(cores)) return;
    std::vector<double> samples;
    std::size_t segments = 0;
    for (int i = 0; i < kRuns; ++i) {
      auto start = bench::Clock::now();
      auto result = VideoReader::read(recording.string(), 2.0);
      samples.push_back(bench::millisSince(start) / 1000);
      segments = result.value("segments", json::array()).size();
    }
    std::printf("read 60 s of 1080p at 2 fps on %d cores: %6.2f s per minute of video (%zu segments)\n", cores,
                bench::median(samples) / (kSeconds / 60), segments);
  }
  holdToCores(8);
  // The same frames through the two commands: extraction, then 8 recognitions at a time.
  fs::path frames = folder / "frames";
  std::vector<double> extract, recognise;
  for (int i = 0; i < kRuns; ++i) {
    fs::remove_all(frames);
    fs::create_directories(frames);
    auto start = bench::Clock::now();
    if (!bench::ffmpeg({"-i", recording.string(), "-vf", "fps=2", (frames / "%05d.png").string()})) return;
    extract.push_back(bench::millisSince(start) / 1000);
    start = bench::Clock::now();
    bench::commandOutput("cd " + bench::shellQuoted(frames.string()) +
                         " && ls *.png | OMP_THREAD_LIMIT=1 xargs -P 8 -I{} tesseract {} stdout >/dev/null 2>&1");
    recognise.push_back(bench::millisSince(start) / 1000);
  }
  double e = bench::median(extract), r = bench::median(recognise);
  std::printf("  ffmpeg frames at 2 fps %6.2f s + tesseract command, 8 at a time, %6.2f s = %6.2f s per minute\n", e,
              r, e + r);
}

void benchTranscribe(const fs::path& folder) {
  fs::path spoken = folder / "spoken.wav";
  fs::path narration = folder / "narration.wav";
  fs::path video = folder / "spoken.mp4";
  const char* sentences[] = {"Open the settings window and choose the general tab.",
                             "Click the save button to keep your changes.",
                             "Now close the dialog and return to the main screen."};
  std::string text;
  for (int i = 0; i < 14; ++i) text += std::string(sentences[i % 3]) + " ";
  auto ran = base::runProcess({"espeak-ng", "-v", "en-us", "-s", "140", "-w", spoken.string(), text});
  if (!ran || ran->exitCode != 0) return;
  if (!bench::ffmpeg({"-i", spoken.string(), "-t", "60", "-ar", "16000", "-ac", "1", narration.string()})) return;
  if (!bench::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=320x240:r=10:d=60", "-i", narration.string(), "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()}))
    return;
  platform::install<platform::SpeechRecognizer>(std::make_shared<platform::PocketsphinxSpeechRecognizer>());
  const double settle = std::chrono::duration<double>(STTAligner::kSettleDelay).count();
  std::vector<double> ours, theirs;
  json last;
  for (int i = 0; i < kRuns; ++i) {
    auto start = bench::Clock::now();
    last = tools::transcriptionJob(video, "en-US", tools::platformSpeechRecognition());
    ours.push_back(bench::millisSince(start) / 1000 - settle);
    start = bench::Clock::now();
    base::ProcessOptions options;
    options.timeout = std::chrono::minutes(10);
    auto peer = base::runProcess(
        {"pocketsphinx_continuous", "-infile", narration.string(), "-time", "yes", "-logfn", "/dev/null"}, options);
    if (!peer || peer->exitCode != 0) return;
    theirs.push_back(bench::millisSince(start) / 1000);
  }
  double o = bench::median(ours), t = bench::median(theirs);
  std::printf("transcribe 60 s of speech (%d words, %d lines)   ours %6.2f s   pocketsphinx_continuous %6.2f s   "
              "ratio %.2f\n",
              last.value("word_count", 0), last.value("line_count", 0), o, t, o / t);
  std::printf("  plus the settle after the last final result: %.1f s\n", settle);
}

}  // namespace

int main() {
  // Each figure as soon as it is known, also into a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto folder = base::makeTempDir("vexa-read-bench-");
  if (!folder) return 1;
  fs::path recording = *folder / "recording.mp4";
  if (makeRecording(recording)) benchRead(*folder, recording);
  benchTranscribe(*folder);
  std::error_code ec;
  fs::remove_all(*folder, ec);
  return 0;
}
