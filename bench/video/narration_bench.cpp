// The narration's word alignment and subtitles, in one run:
// - aligning a 60 s espeak-ng narration with pocketsphinx, beside the
//   pocketsphinx_continuous command (-time yes) on the same 16 kHz file, as a
//   ratio (median of three runs each, taken in turns); the 2.5 s settle after
//   the last final result is reported apart;
// - subtitle images drawn per second at 1080p, beside the 30 frames a second
//   a narrated video renders.
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/process.h"
#include "bench/bench_timing.h"
#include "platform/linux/pocketsphinx_speech_recognizer.h"
#include "platform/platform.h"
#include "video/stt_aligner.h"
#include "video/video_narrator_subtitles.h"

namespace {

using namespace vexa;
namespace fs = std::filesystem;

// An odd number, so the median is one of the measured runs.
constexpr int kRuns = 3;
constexpr double kNarrationSeconds = 60;

// Runs a command to its end, for at most ten minutes. A command that could not be run and one that
// exited non-zero both give false, but the message comes from different places: the runner's error
// for the first, the command's standard error for the second.
bool run(const std::vector<std::string>& argv) {
  base::ProcessOptions options;
  options.timeout = std::chrono::minutes(10);
  auto ran = base::runProcess(argv, options);
  if (!ran || ran->exitCode != 0) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), ran ? ran->err.c_str() : ran.error().c_str());
    return false;
  }
  return true;
}

// Sentences spoken one after another until a minute is filled, at 16 kHz mono.
bool makeNarration(const fs::path& folder, const fs::path& out) {
  const char* sentences[] = {
      "Open the settings window and choose the general tab.",
      "Click the save button to keep your changes.",
      "Now close the dialog and return to the main screen.",
      "Select the first item in the list and press delete.",
      "Type a new name for the project and press enter.",
  };
  std::string text;
  // Twelve sentences from five: the list goes round twice, then its first two are spoken again.
  for (int i = 0; i < 12; ++i) text += std::string(sentences[i % 5]) + " ";
  fs::path spoken = folder / "spoken.wav";
  if (!run({"espeak-ng", "-v", "en-us", "-s", "140", "-w", spoken.string(), text})) return false;
  // -t only cuts: speech longer than 60 s is trimmed, shorter speech is not padded.
  return run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", spoken.string(), "-t", std::to_string(kNarrationSeconds),
              "-ar", "16000", "-ac", "1", out.string()});
}

// Times the aligner and the command in turns within each pass, so a slow spell of the machine
// tends to fall on both.
void benchAlignment(const fs::path& narration) {
  // align is given only the file, so the recogniser is installed for the platform beforehand.
  platform::install<platform::SpeechRecognizer>(std::make_shared<platform::PocketsphinxSpeechRecognizer>());
  const double settle = std::chrono::duration<double>(STTAligner::kSettleDelay).count();
  std::vector<double> ours, theirs;
  size_t words = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto start = bench::Clock::now();
    auto aligned = STTAligner::align(narration);
    // The settle is a fixed wait rather than work, so it is taken off each run: with a settle of
    // 2.5 s, a call lasting 5.5 s counts as 3.0 s.
    ours.push_back(bench::millisSince(start) / 1000 - settle);
    // A failed alignment shows as 0 words; the count printed is the last run's.
    words = aligned ? aligned->size() : 0;
    start = bench::Clock::now();
    // If the command fails, the function returns before any ratio is printed.
    if (!run({"pocketsphinx_continuous", "-infile", narration.string(), "-time", "yes", "-logfn", "/dev/null"})) return;
    theirs.push_back(bench::millisSince(start) / 1000);
  }
  double o = bench::median(ours), t = bench::median(theirs);
  // A ratio below 1 means the aligner took less time than the command.
  std::printf("align %.0f s of espeak-ng speech (%zu words)   ours %7.3f s   pocketsphinx_continuous %7.3f s   ratio %.2f\n",
              kNarrationSeconds, words, o, t, o / t);
  std::printf("  plus the settle after the last final result: %.1f s\n", settle);
}

void benchSubtitles() {
  using namespace VideoNarratorCoordinator;
  std::vector<SubtitlePhrase> phrases;
  const char* words[] = {"Open", "the", "Settings", "window,", "then", "click", "Save.", "Close", "it", "now."};
  // Ten different phrases of five words, each starting one word later and wrapping round: phrase 0
  // is "Open the Settings window, then", phrase 9 "now. Open the Settings window,". The third word
  // gets the amber colour, the rest are white.
  for (int i = 0; i < 10; ++i) {
    SubtitlePhrase phrase{double(i), double(i) + 1, {}};
    for (int w = 0; w < 5; ++w) phrase.words.emplace_back(words[(i + w) % 10], w == 2 ? QColor(251, 191, 36) : Qt::white);
    phrases.push_back(std::move(phrase));
  }
  constexpr int kImages = 600;
  std::vector<double> rates;
  for (int run = 0; run < kRuns; ++run) {
    auto start = bench::Clock::now();
    // 600 images over ten phrases draw each phrase 60 times a run; an image that cannot be drawn
    // ends the benchmark without a figure.
    for (int i = 0; i < kImages; ++i)
      if (!renderSubtitleImage(phrases[i % phrases.size()], 1920, 1080)) return;
    // Images over seconds: 600 drawn in 2 s would give 300 per second.
    rates.push_back(kImages / (bench::millisSince(start) / 1000));
  }
  std::printf("subtitle images at 1920x1080: %.0f per second   (a narration renders 30 frames per second)\n",
              bench::median(rates));
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt reads the platform name when the application is constructed, so the variable is set before
  // this line; offscreen needs no display.
  QGuiApplication app(argc, argv);
  auto folder = base::makeTempDir("vexa-narration-bench-");
  if (!folder) return 1;
  fs::path narration = *folder / "narration.wav";
  // Without a narration the alignment is skipped, while the subtitles, which need no audio, are
  // still measured.
  if (makeNarration(*folder, narration)) benchAlignment(narration);
  benchSubtitles();
  std::error_code ec;
  fs::remove_all(*folder, ec);
  return 0;
}
