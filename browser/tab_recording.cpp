/*
 * Records a browser tab to an MP4 by polling it for JPEG screenshots. start() claims the shared
 * state and launches a detached thread, which takes a screenshot each round and posts it to the
 * writer queue, where it is decoded and encoded. stop() clears the recording flag, then finishes
 * the file on that same queue. The flag, path and counters go through withState, while the encoder
 * is touched only on the writer queue. Each start raises a generation number, by which threads and
 * queued frames of an earlier recording are recognised and dropped.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <tuple>
#include <utility>

#include "base/crypto.h"
#include "base/error_result.h"
#include "base/log.h"
#include "base/paths.h"
#include "browser/tab_recording.h"
#include "recording/action_log.h"
#include "recording/jpeg_decoder.h"
#include "recording/mp4_writer.h"
#include "recording/recording_clock.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTag = "cdp-rec";
constexpr auto kScreenshotTimeout = 5s;
constexpr auto kActivationPause = 150ms;

using base::error;

double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// One recording's encoder, made by its first decodable frame; lives on the
// writer queue.
struct TabRecording::Recorder {
  // The recording this encoder belongs to; a frame of another generation gets a new Recorder.
  uint64_t generation = 0;
  JpegDecoder decoder;
  // Null until a decoded frame has given the width and height.
  std::unique_ptr<Mp4Writer> writer;
  // Wall-clock seconds of the frame that opened the writer, the zero point of the video's
  // timeline.
  double firstTimestamp = 0;
  int framesTaken = 0;
};

TabRecording::TabRecording(SessionLink link, std::function<void()> flushBurst)
    : link_(std::move(link)), flushBurst_(std::move(flushBurst)) {}

bool TabRecording::isRecording() {
  return withState([](State& s) { return s.isRecording; });
}

json TabRecording::start(int fps, int quality) {
  // Keeps the division for the interval valid: 0 or -5 becomes 1, one frame a second.
  fps = std::max(1, fps);
  auto tab = link_.currentTab();
  auto [recording, runningPath] = withState([](State& s) { return std::pair(s.isRecording, s.outputPath); });
  if (!tab.client || !tab.client->isConnected()) return error("CDP not connected");
  if (recording) return {{"error", "recording already in progress"}, {"path", runningPath}};

  if (tab.targetId) {
    tab.client->send("Target.activateTarget", json{{"targetId", *tab.targetId}});
    std::this_thread::sleep_for(kActivationPause);
    Log::info(kTag, "Activated owned tab " + *tab.targetId + " (" + tab.url + ") before recording");
  }

  auto pendingFolder = RecordingOutputDir::shared().consume();
  auto pendingStem = RecordingOutputName::shared().consume();
  fs::path folder = pendingFolder ? fs::path(*pendingFolder) : base::homeDir() / "Downloads" / "Vexa Recordings";
  // A pending name wins; a pending folder alone gives "video.mp4" and "video.actions.jsonl" inside
  // it; with neither, the name carries the Unix seconds, as in "vexa-demo-1700000000.mp4".
  std::string stem = pendingStem   ? *pendingStem
                     : pendingFolder ? std::string("video")
                                     : "vexa-demo-" + std::to_string(static_cast<int64_t>(unixNow()));
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::string videoPath = (folder / (stem + ".mp4")).string();
  // An older video of the same name would otherwise be measured by stop() when this recording
  // writes no frame.
  fs::remove(videoPath, ignored);

  // Checked again with the fields set, so two starts at once make one recording.
  auto started = withState([&](State& s) -> std::optional<uint64_t> {
    if (s.isRecording) return std::nullopt;
    s.outputPath = videoPath;
    s.frameCount = 0;
    s.fps = fps;
    s.isRecording = true;
    s.startTime = unixNow();
    // The new number ends a capture thread left from the previous recording, even though the flag
    // is true again.
    return ++s.generation;
  });
  if (!started) {
    auto path = withState([](State& s) { return s.outputPath; });
    return {{"error", "recording already in progress"}, {"path", path}};
  }

  // Clock and action log are started only by the call that won the claim above.
  RecordingClock::shared().start(kClockOwner);
  ActionLog::shared().open((folder / (stem + ".actions.jsonl")).string());
  auto url = link_.currentTab().url;
  ActionLog::shared().logRecordingStart(videoPath, url.empty() ? std::nullopt : std::optional(url));

  double interval = 1.0 / fps;
  std::thread([this, alive = link_.lifetime(), generation = *started, quality, interval] {
    captureLoop(alive, generation, quality, interval);
  }).detach();
  Log::info(kTag, "Polling recording started (target " + std::to_string(fps) + " fps) \u2192 " + videoPath);
  return {{"status", "recording"}, {"transport", kTransport}, {"fps", fps}, {"path", videoPath}};
}

// Holds the session only for a round, never across the pause between two.
void TabRecording::captureLoop(std::weak_ptr<void> alive, uint64_t generation, int quality, double interval) {
  auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(interval));
  for (;;) {
    auto roundStart = std::chrono::steady_clock::now();
    {
      auto held = alive.lock();
      if (!held) return;
      // Were only the flag checked, a stop and a start during the pause would leave two threads
      // capturing: the thread of generation 3 ends here once the state says 4.
      bool recording =
          withState([generation](State& s) { return s.isRecording && s.generation == generation; });
      if (!recording) return;
      auto client = link_.currentTab().client;
      // Without a connection the recording waits for the session's next one.
      if (client && client->isConnected()) {
        json reply = client->send("Page.captureScreenshot", json{{"format", "jpeg"}, {"quality", quality}},
                                  kScreenshotTimeout);
        auto data = base::textField(reply, "data");
        // A timeout, an error reply or undecodable data costs this one frame; the loop goes on.
        auto jpeg = data ? base::base64DecodeStrict(*data) : std::nullopt;
        if (jpeg && !jpeg->empty()) {
          // Stamped before queueing, so a busy encoder does not shift the frame's place in the
          // video.
          double frameTime = unixNow();
          writerQueue_.post([this, alive, generation, jpeg = std::move(*jpeg), frameTime] {
            if (auto held = alive.lock()) appendFrame(generation, jpeg, frameTime);
          });
        }
      }
    }
    // The screenshot's own time counts towards the period: at 10 fps, one of 30 ms is followed by
    // a 70 ms sleep, one of 140 ms by none. The requested rate is thus an upper bound.
    auto spent = std::chrono::steady_clock::now() - roundStart;
    if (spent < period) std::this_thread::sleep_for(period - spent);
  }
}

// Takes the current generation and waits for the writer queue, so the frame has been dealt with on
// return.
void TabRecording::appendFrame(const std::string& jpeg, double frameTime) {
  auto generation = withState([](State& s) { return s.generation; });
  writerQueue_.sync([&] { appendFrame(generation, jpeg, frameTime); });
}

void TabRecording::appendFrame(uint64_t generation, const std::string& jpeg, double frameTime) {
  auto [recording, path] = withState([generation](State& s) {
    return std::pair(s.isRecording && s.generation == generation, s.outputPath);
  });
  // The state may have changed while the frame was queued: frames still waiting when stop() clears
  // the flag are dropped here.
  if (!recording) return;
  if (!recorder_ || recorder_->generation != generation) {
    recorder_ = std::make_shared<Recorder>();
    recorder_->generation = generation;
  }
  const AVFrame* picture = decodeFrame(jpeg);
  if (!picture) return;
  if (!recorder_->writer) {
    // On failure the writer stays null, so the next decodable frame tries again.
    if (auto setUp = setupWriter(picture->width, picture->height, path); !setUp) {
      Log::error(kTag, "Writer setup failed: " + setUp.error());
      return;
    }
    // Set once the writer is open, so the video begins at 0: with a first frame at 100.0, one at
    // 100.25 is written at 0.25. A clock set back gives 0, not a negative time.
    recorder_->firstTimestamp = frameTime;
  }
  // A frame of another size (a resized tab, another pixel ratio) is fitted
  // into the first size rather than dropped.
  auto written = recorder_->writer->writePicture(picture, std::max(0.0, frameTime - recorder_->firstTimestamp));
  if (!written) {
    Log::error(kTag, "Frame not encoded: " + written.error());
    return;
  }
  // Counts frames the writer accepted, not screenshots taken.
  int taken = ++recorder_->framesTaken;
  withState([&](State& s) {
    if (s.generation == generation) s.frameCount = taken;
  });
}

// Needs recorder_ to be set and runs on the writer queue; the size given here holds for the whole
// file.
Result<void> TabRecording::setupWriter(int width, int height, const std::string& path) {
  int fps = withState([](State& s) { return s.fps; });
  Mp4Writer::Options options;
  options.width = width;
  options.height = height;
  options.audio = false;
  options.frameRate = fps;
  auto writer = Mp4Writer::open(path, options);
  if (!writer) return Error{writer.error()};
  recorder_->writer = std::move(*writer);
  return {};
}

const AVFrame* TabRecording::decodeFrame(const std::string& jpeg) { return recorder_->decoder.decode(jpeg); }

double TabRecording::recordedDuration(const std::string& path, double fallback) {
  auto duration = Mp4Writer::fileDuration(path);
  // A missing, infinite, NaN or zero duration gives way to the fallback.
  return duration && std::isfinite(*duration) && *duration > 0 ? *duration : fallback;
}

json TabRecording::stop() {
  if (!isRecording()) return error("no CDP recording in progress");
  // Runs while the recording is still marked active and the action log is open.
  flushBurst_();
  // The elapsed time has to be read before the clock is stopped further down.
  if (auto elapsed = RecordingClock::shared().elapsed()) ActionLog::shared().logRecordingStop(*elapsed);
  ActionLog::shared().close();
  // Testing and clearing the flag in one step lets just one of two simultaneous stops finish the
  // file.
  auto stopped = withState([](State& s) -> std::optional<std::tuple<std::string, double, uint64_t>> {
    if (!s.isRecording) return std::nullopt;
    s.isRecording = false;
    return std::tuple(s.outputPath, s.startTime, s.generation);
  });
  // Another stop took it meanwhile.
  if (!stopped) return error("no CDP recording in progress");
  auto [path, startTime, generation] = *stopped;
  RecordingClock::shared().stop(std::string(kClockOwner));
  double wallDuration = std::max(0.0, unixNow() - startTime);

  // Behind every frame already handed over.
  auto [frames, finished] = writerQueue_.sync([&, generation = generation]() -> std::pair<int, Result<void>> {
    // Taking the encoder out of the member releases it when this block ends, and the next
    // recording starts without it.
    auto recorder = std::exchange(recorder_, nullptr);
    if (!recorder || recorder->generation != generation || !recorder->writer)
      return {0, Error{"no frame was recorded"}};
    auto done = recorder->writer->finish();
    if (!done) Log::error(kTag, "Writer finish failed: " + done.error());
    return {recorder->framesTaken, std::move(done)};
  });
  withState([&, generation = generation](State& s) {
    // A recording started meanwhile keeps its own count.
    if (s.generation == generation) s.frameCount = frames;
  });

  std::error_code sizeError;
  auto size = fs::file_size(path, sizeError);
  int64_t sizeBytes = sizeError ? 0 : static_cast<int64_t>(size);
  // The file's own length is preferred, since the wall time also covers the wait before the first
  // frame.
  double duration = recordedDuration(path, wallDuration);
  // A recording without a finished file is no saved recording.
  if (frames == 0 || !finished) {
    std::string reason = frames == 0 ? "no frame was recorded" : "the video could not be finished: " + finished.error();
    return {{"error", reason}, {"path", path}, {"frames", frames}, {"duration_seconds", duration}};
  }
  Log::info(kTag, "Saved " + path + " (" + std::to_string(frames) + " frames, " + std::to_string(sizeBytes / 1024) +
                      "KB)");
  return {{"status", "saved"},
          {"path", path},
          {"frames", frames},
          {"duration_seconds", duration},
          {"sizeBytes", sizeBytes},
          {"transport", kTransport}};
}

}  // namespace vexa
