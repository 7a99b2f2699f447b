// Narrating a 1080p30 recording (60 s unless a length in seconds is given;
// two menu labels drawn on it) on the slate background with subtitles and
// two underlines, beside the ffmpeg command making the same picture and
// sound with the same encoder settings: the background with its shadow and
// the rounded mask as images, the frame at 82 % over them, the narration's
// own subtitle images each shown for its phrase, boxes where the underlines
// fall, the lines at their anchors over the source at 0.1. The speech is
// espeak-ng's, handed over by a provider that times its calls; the words are
// aligned by pocketsphinx, as the server does, and timed apart with the
// settle after each clip. The media part is what is left of the narration.
//   build/bin/narrate_bench [seconds]
#include <QGuiApplication>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/process.h"
#include "bench/bench_timing.h"
#include "bench/video/background_stills.h"
#include "bench/video/ffmpeg_command.h"
#include "platform/linux/pocketsphinx_speech_recognizer.h"
#include "platform/linux/tesseract_text_recognizer.h"
#include "platform/platform.h"
#include "recording/mp4_writer.h"
#include "speech/tts_manager.h"
#include "video/asset.h"
#include "video/frame_generator.h"
#include "video/video_background_renderer.h"
#include "video/video_narrator.h"
#include "video/video_narrator_anchoring.h"
#include "video/video_narrator_overlays.h"
#include "video/video_narrator_subtitles.h"

namespace {

using namespace vexa;
using namespace vexa::VideoNarratorCoordinator;
using bench::Clock;
using bench::ffmpeg;
namespace fs = std::filesystem;

constexpr int W = 1920, H = 1080;
constexpr int kDefaultSeconds = 60;
constexpr int kShortestSeconds = 12;

double secondsSince(Clock::time_point start) { return bench::millisSince(start) / 1000; }

// espeak-ng's speech, each line's clip kept for the command's inputs.
class TimedVoice : public TTSProvider {
 public:
  TimedVoice(fs::path dir) : TTSProvider("vexa.bench.voice", TTSLimits{}, nullptr), dir_(std::move(dir)) {}
  double seconds = 0;
  std::map<std::string, std::string> spoken;  // line → WAV bytes

  std::optional<std::string> synthesize(const std::string& text, const std::string&) override {
    auto start = Clock::now();
    fs::path wav = dir_ / "spoken.wav";
    auto ran = base::runProcess({"espeak-ng", "-v", "en-us", "-s", "160", "-w", wav.string(), text});
    auto bytes = ran && ran->exitCode == 0 ? base::readFile(wav) : std::nullopt;
    seconds += secondsSince(start);
    if (bytes) spoken[text] = *bytes;
    return bytes;
  }
  std::string providerId() const override { return "openai"; }
  bool isConfigured() const override { return true; }
  void configure(const std::string&) override {}
  std::optional<std::string> speak(const std::string&, const std::optional<std::string>&) override { return {}; }
  std::optional<std::string> cachedAudio(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> voiceNames() const override { return {"en-us"}; }
  std::string defaultVoice() const override { return "en-us"; }

 private:
  fs::path dir_;
};

// The platform's recogniser, with each task's time from its start to its
// last answer and whether it ended on a final result (the aligner then waits
// its settle before handing the words back).
class TimedRecognizer : public platform::SpeechRecognizer {
 public:
  struct Task {
    Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    bool final = false;
  };

  explicit TimedRecognizer(std::shared_ptr<platform::SpeechRecognizer> real) : real_(std::move(real)) {}

  platform::SpeechAuthorizationStatus authorizationStatus() override { return real_->authorizationStatus(); }
  void requestAuthorization(std::function<void(platform::SpeechAuthorizationStatus)> completion) override {
    real_->requestAuthorization(std::move(completion));
  }
  std::shared_ptr<platform::LocaleSpeechRecognizer> recognizer(std::string_view locale) override {
    auto real = real_->recognizer(locale);
    if (!real) return nullptr;
    return std::make_shared<Locale>(std::move(real), *this);
  }

  // Recognition's own seconds, and how many tasks ended on a final result.
  std::pair<double, int> totals() {
    std::lock_guard lock(mutex_);
    double seconds = 0;
    int finals = 0;
    for (const auto& task : tasks_) {
      seconds += std::chrono::duration<double>(task->last - task->start).count();
      finals += task->final ? 1 : 0;
    }
    return {seconds, finals};
  }

 private:
  class Locale : public platform::LocaleSpeechRecognizer {
   public:
    Locale(std::shared_ptr<platform::LocaleSpeechRecognizer> real, TimedRecognizer& owner)
        : real_(std::move(real)), owner_(owner) {}
    bool isAvailable() override { return real_->isAvailable(); }
    bool supportsOnDeviceRecognition() override { return real_->supportsOnDeviceRecognition(); }
    void recognitionTask(const platform::SpeechURLRecognitionRequest& request,
                         platform::SpeechRecognitionHandler handler) override {
      auto task = std::make_shared<Task>();
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.tasks_.push_back(task);
      }
      TimedRecognizer& owner = owner_;
      real_->recognitionTask(request, [task, &owner, handler](const auto& result, const auto& error) {
        {
          std::lock_guard lock(owner.mutex_);
          task->last = Clock::now();
          task->final = !error && result && result->isFinal;
        }
        handler(result, error);
      });
    }

   private:
    std::shared_ptr<platform::LocaleSpeechRecognizer> real_;
    TimedRecognizer& owner_;
  };

  std::shared_ptr<platform::SpeechRecognizer> real_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Task>> tasks_;
};

std::string decimal(double value) { return std::to_string(value); }

// A screen as an application shows it: a light window with 'Save' in its
// toolbar, 'Open' in its status bar and moving content between them (text
// recognition reads a page's labels, not labels printed over a test card).
bool makeRecording(const fs::path& recording, int seconds) {
  const std::string length = std::to_string(seconds);
  const std::string font = "fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize=48:fontcolor=black";
  return ffmpeg({"-f", "lavfi", "-i", "color=c=0xeeeeee:s=1920x1080:r=30:d=" + length, "-f", "lavfi", "-i",
                 "testsrc2=s=1280x720:r=30:d=" + length, "-f", "lavfi", "-i", "sine=frequency=440:duration=" + length,
                 "-filter_complex",
                 "[0:v][1:v]overlay=x=320:y=200,drawtext=" + font + ":text='Save':x=200:y=90,drawtext=" + font +
                     ":text='Open':x=1500:y=960[v]",
                 "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                 "-c:a", "aac", "-shortest", recording.string()});
}

int benchNarrate(const fs::path& dir, int seconds) {
  const fs::path recording = dir / "recording.mp4";
  std::printf("making a %d s 1080p30 recording in %s\n", seconds, dir.c_str());
  if (!makeRecording(recording, seconds)) return 1;

  // A line every ten seconds, the two labels underlined in turn.
  std::vector<ScriptLine> script;
  const char* sentences[] = {"Here is the editor.", "Now we save the file.", "Then we open another one.",
                             "The list fills in.", "Pick the second entry.", "That is all it takes."};
  const int lines = std::max(1, seconds / 10);
  for (int i = 0; i < lines; ++i) script.push_back({i * 10.0 + 1, sentences[i % 6], {}});
  const double d = seconds;
  auto voice = std::make_shared<TimedVoice>(dir);
  TTSManager speech({voice});
  NarrationRequest request;
  request.input = recording.string();
  request.script = script;
  request.voice = "en-us";
  request.annotations = {{d / 12, d / 4, "Save", QColor(255, 59, 48)}, {d / 3, d / 2, "Open", QColor(255, 59, 48)}};
  request.subtitles = true;
  request.background = BackgroundPresets::preset("slate");
  auto recognizer =
      std::make_shared<TimedRecognizer>(std::make_shared<platform::PocketsphinxSpeechRecognizer>());
  platform::ScopedBackend<platform::SpeechRecognizer> aligner(recognizer);
  NarrationSeams seams;
  std::printf("narrating %d lines\n", lines);
  auto start = Clock::now();
  json result = narrate(request, speech, seams);
  const double total = secondsSince(start);
  const double synthesis = voice->seconds;
  const auto [recognition, finals] = recognizer->totals();
  const double settle = finals * std::chrono::duration<double>(seams.settle).count();
  if (result.value("status", "") != "ok") {
    std::fprintf(stderr, "narrate failed: %s\n", result.dump().c_str());
    return 1;
  }
  std::printf("narrate: %s\n", result.dump().c_str());

  // The command's inputs: the recording, the background and mask stills for
  // as long as the recording, then one clip and one subtitle image a line.
  VideoBackgroundRenderer::Options look;
  look.preset = *request.background;
  const QRect card = bench::saveBackgroundStills(look, W, H, dir);
  const std::string length = std::to_string(seconds);
  std::vector<std::string> inputs{"-i", recording.string()};
  for (const char* still : {"background.png", "mask.png"})
    inputs.insert(inputs.end(), {"-loop", "1", "-framerate", "30", "-t", length, "-i", (dir / still).string()});
  std::string graph = "[0:v]scale=" + std::to_string(card.width()) + ":" + std::to_string(card.height()) +
                      ":flags=bicubic,format=rgba[frame];[frame][2:v]alphamerge[card];[1:v][card]overlay=x=" +
                      std::to_string(card.x()) + ":y=" + std::to_string(card.y()) + ":shortest=1[v0]";
  std::string audio = "[0:a]volume=0.1[a0]";
  std::string mix = "[a0]";
  int input = 3;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const auto spoken = voice->spoken.find(script[i].text);
    if (spoken == voice->spoken.end()) return 1;
    const fs::path wav = dir / ("line-" + std::to_string(i) + ".wav");
    if (!base::writeFileAtomically(wav, spoken->second)) return 1;
    inputs.insert(inputs.end(), {"-i", wav.string()});
    const std::string ms = std::to_string(std::lround(script[i].t * 1000));
    audio += ";[" + std::to_string(input) + ":a]adelay=" + ms + "|" + ms + "[l" + std::to_string(i) + "]";
    mix += "[l" + std::to_string(i) + "]";
    ++input;
  }

  // The narration's own subtitle images, from the words it wrote.
  auto words = base::readFile(result.value("words_json", ""));
  if (!words) return 1;
  const auto phrases = buildSubtitlePhrases(json::parse(*words).get<std::vector<json>>());
  std::string last = "v0";
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    auto pill = renderSubtitleImage(phrases[i], W, H);
    if (!pill) return 1;
    const fs::path png = dir / ("pill-" + std::to_string(i) + ".png");
    pill->save(QString::fromStdString(png.string()));
    inputs.insert(inputs.end(), {"-i", png.string()});
    const QSizeF size(pill->size());
    const QRectF place = toPictureSpace(QRectF(subtitleOrigin(size, W, H, true), size), H);
    const std::string next = "p" + std::to_string(i);
    graph += ";[" + last + "][" + std::to_string(input) + ":v]overlay=x=" + std::to_string(std::lround(place.x())) +
             ":y=" + std::to_string(std::lround(place.y())) + ":enable='between(t," + decimal(phrases[i].tStart) +
             "," + decimal(phrases[i].tEnd) + ")'[" + next + "]";
    last = next;
    ++input;
  }

  // Where the narration found the labels, as underline boxes under them on
  // the card (the narration itself draws none over a background: the
  // labels have moved with the scaled video).
  auto source = Asset::load(recording);
  if (!source) return 1;
  FrameGenerator generator(*source);
  generator.appliesPreferredTrackTransform = true;
  std::string boxes;
  for (const auto& annotation : request.annotations) {
    auto box = resolveBBox(generator, MediaTime::fromSeconds(annotation.tStart), annotation.text);
    if (!box) continue;
    const QRectF under = toPictureSpace(underlineRect(*box, H), H);
    const double scale = static_cast<double>(card.width()) / W;
    const QRect line = QRectF(card.x() + under.x() * scale, card.y() + under.y() * scale, under.width() * scale,
                              under.height())
                           .toAlignedRect();
    boxes += "drawbox=x=" + std::to_string(line.x()) + ":y=" + std::to_string(line.y()) +
             ":w=" + std::to_string(line.width()) + ":h=" + std::to_string(line.height()) +
             ":color=0xFF3B30:t=fill:enable='between(t," + decimal(annotation.tStart) + "," +
             decimal(annotation.tEnd) + ")',";
  }
  graph += ";[" + last + "]" + boxes + "format=yuv420p[v]";
  audio += ";" + mix + "amix=inputs=" + std::to_string(script.size() + 1) + ":normalize=0:duration=first[a]";
  std::vector<std::string> args = inputs;
  args.insert(args.end(), {"-filter_complex", graph + ";" + audio, "-map", "[v]", "-map", "[a]", "-c:v", "libx264",
                           "-preset", Mp4Writer::moviePreset, "-crf", std::to_string(Mp4Writer::movieCrf),
                           "-profile:v", "high", "-bf", "0", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-c:a",
                           "aac", "-b:a", std::to_string(Mp4Writer::movieAudioBitRate), "-ar",
                           std::to_string(Mp4Writer::movieSampleRate), "-ac", "2", (dir / "ffmpeg.mp4").string()});
  std::printf("the ffmpeg command: %zu subtitle images, %s underline boxes\n", phrases.size(),
              boxes.empty() ? "no" : "two");
  start = Clock::now();
  if (!ffmpeg(args)) return 1;
  const double theirs = secondsSince(start);
  const double media = total - synthesis - recognition - settle;
  std::printf("narrate %d s 1080p30, background + subtitles + 2 underlines: total %.2f s = synthesis %.2f s + "
              "recognition %.2f s + settle %.2f s (%d x %.1f s) + media %.2f s; ffmpeg %.2f s; media / ffmpeg %.2f\n",
              seconds, total, synthesis, recognition, settle, finals,
              std::chrono::duration<double>(seams.settle).count(), media, theirs, media / theirs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each phase shows as it starts, also when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : kDefaultSeconds;
  if (seconds < kShortestSeconds) {
    std::fprintf(stderr, "usage: narrate_bench [seconds, at least %d]\n", kShortestSeconds);
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  // Scoped, so the recogniser's engines go before the library's own caches.
  platform::ScopedBackend<platform::TextRecognizer> ocr(std::make_shared<platform::TesseractTextRecognizer>());
  auto made = base::makeTempDir("vexa-narrate-bench-");
  if (!made) return 1;
  int status = benchNarrate(*made, seconds);
  std::error_code ec;
  fs::remove_all(*made, ec);
  return status;
}
