/*
 * Records a screen area or a window, with sound if asked, into an MP4 file. Each start builds one
 * capture with two threads: one grabs frames, the other mixes sound, and both hand their data to a
 * serial queue, where the writer does its work. The capture leaves its running state once, through
 * a stop or its first failure; either way the threads are joined, the queue is emptied and the
 * file is finished. The backend keeps the latest capture after its end, so its figures and its
 * failure can still be asked for.
 */
#include "recording/ffmpeg_capture_backend.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/serial_queue.h"
#include "base/user_defaults.h"
#include "platform/audio_input.h"
#include "platform/platform.h"
#include "platform/screen_capture.h"
#include "recording/mp4_writer.h"

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;

// Frames waiting for the encoder beyond this are dropped, never queued.
constexpr int kFramesInFlight = 2;
// Ten milliseconds of sound; the buffers hold twice as many samples, for two interleaved channels.
constexpr int kAudioChunk = platform::AudioInput::kSampleRate / 100;
constexpr auto kScreenSaverReset = std::chrono::seconds(30);

}  // namespace

// Must be owned by a shared_ptr: the thread that finishes a failed capture is detached and holds a
// reference until its callbacks have returned.
class FfmpegCaptureBackend::Capture : public std::enable_shared_from_this<Capture> {
 public:
  Capture(std::unique_ptr<platform::FrameSource> frames,
          std::vector<std::unique_ptr<platform::AudioInputStream>> sounds, std::unique_ptr<Mp4Writer> writer,
          int width, int height, int framesPerSecond, Callbacks callbacks)
      : frames_(std::move(frames)),
        sounds_(std::move(sounds)),
        writer_(std::move(writer)),
        frameBytes_(static_cast<std::size_t>(width) * height * 4),
        interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond))),
        callbacks_(std::move(callbacks)) {}

  // Its threads and encoder tasks end before it does: a capture is always
  // finished, by its stop, its failure or here.
  ~Capture() {
    if (captureThread_.joinable()) (void)stop();
  }

  void run() {
    // Set before the threads start, since both read it without a lock as the common zero of
    // picture and sound.
    startedAt_ = Clock::now();
    captureThread_ = std::thread([this] { captureFrames(); });
    audioThread_ = std::thread([this] { captureSound(); });
  }

  std::optional<std::string> stop() {
    {
      std::unique_lock guard(lock_);
      if (state_ == State::failed) {
        // A capture that failed is already being finished elsewhere; waiting here means that this
        // work is over when the caller gets the failure text.
        ended_.wait(guard, [&] { return finished_; });
        return failure_;
      }
      if (state_ == State::stopping) return "the capture is already stopping";
      state_ = State::stopping;
    }
    wake_.notify_all();
    auto finished = finish();
    return finished ? std::nullopt : std::optional<std::string>(finished.error());
  }

  Statistics statistics() const { return {written_.load(), dropped_.load()}; }

  bool running() {
    std::lock_guard guard(lock_);
    return state_ == State::running;
  }

  // What was captured before a stop is still written; after a failure the
  // file takes nothing more.
  bool failed() {
    std::lock_guard guard(lock_);
    return state_ == State::failed;
  }

 private:
  enum class State { running, stopping, failed };

  // The first failure ends the capture; its file is finished on a thread of
  // its own, since the failing thread is one that finishing waits for.
  void fail(const std::string& description, bool output) {
    {
      std::lock_guard guard(lock_);
      // Frame, sound and encoder threads can fail at once; only the first gets past here, so there
      // is one finishing thread and one round of callbacks.
      if (state_ != State::running) return;
      state_ = State::failed;
      failure_ = description;
    }
    wake_.notify_all();
    std::thread([self = shared_from_this(), description, output] {
      if (output && self->callbacks_.outputFailed) self->callbacks_.outputFailed(description);
      (void)self->finish();
      if (self->callbacks_.stoppedByItself) self->callbacks_.stoppedByItself(description);
    }).detach();
  }

  Result<void> finish() {
    // The order matters: once the threads are joined they post nothing more, so the writer's
    // finish comes after the last frame and the last sound.
    if (captureThread_.joinable()) captureThread_.join();
    if (audioThread_.joinable()) audioThread_.join();
    encoder_.drain();
    auto finished = encoder_.sync([&] { return writer_->finish(); });
    {
      std::lock_guard guard(lock_);
      finished_ = true;
    }
    ended_.notify_all();
    return finished;
  }

  // Sleeps until the instant or the end of the capture; false at the end.
  bool sleepUntil(Clock::time_point instant) {
    std::unique_lock guard(lock_);
    // The wait gives the predicate's value: false when the time is up, true at the end of the
    // capture. An instant already past returns at once, but the state is still checked.
    return !wake_.wait_until(guard, instant, [&] { return state_ != State::running; });
  }

  // Memory stays bounded because a buffer is made only when the pool is empty and the frame limit
  // holds back the next grab.
  std::vector<std::uint8_t> takeBuffer() {
    std::lock_guard guard(poolLock_);
    if (pool_.empty()) return std::vector<std::uint8_t>(frameBytes_);
    auto buffer = std::move(pool_.back());
    pool_.pop_back();
    return buffer;
  }

  void giveBack(std::vector<std::uint8_t> buffer) {
    std::lock_guard guard(poolLock_);
    pool_.push_back(std::move(buffer));
  }

  void captureFrames() {
    auto next = startedAt_;
    auto lastReset = startedAt_;
    while (sleepUntil(next)) {
      // Missed slots are skipped, not made up: at 30 frames a second, waking at 80 ms for the slot
      // at 33.3 moves on past 66.7 to 100.
      auto now = Clock::now();
      while (next <= now) next += interval_;
      if (inFlight_.load() >= kFramesInFlight) {
        ++dropped_;
        continue;
      }
      // The frame carries the real time, not its slot, so dropped frames leave a gap and do not
      // shift what follows.
      double seconds = std::chrono::duration<double>(now - startedAt_).count();
      auto buffer = takeBuffer();
      if (auto grabbed = frames_->grab(buffer.data()); !grabbed) {
        fail(grabbed.error(), false);
        return;
      }
      ++inFlight_;
      encoder_.post([this, buffer = std::move(buffer), seconds]() mutable {
        if (!failed()) {
          if (auto written = writer_->writeVideo(buffer.data(), seconds); written)
            ++written_;
          else
            fail(written.error(), true);
        }
        // Back in the pool before the count falls, so the frame thread finds it there instead of
        // allocating another.
        giveBack(std::move(buffer));
        --inFlight_;
      });
      if (now - lastReset >= kScreenSaverReset) {
        frames_->resetScreenSaver();
        lastReset = now;
      }
    }
  }

  // Paced by the clock: devices that answer at once (the null device)
  // never run ahead of the video, and silence fills in without a device.
  void captureSound() {
    std::int64_t produced = 0;
    std::vector<std::int16_t> chunk(kAudioChunk * 2), mixed(kAudioChunk * 2);
    while (sleepUntil(Clock::now() + std::chrono::milliseconds(10))) {
      // Measured from the start and not summed from the sleeps, so late wake-ups add no drift. At
      // 48,000 samples a second, for example, 25 ms make 1,200 due: two chunks of 480 go out and
      // 240 wait for the next round.
      double elapsed = std::chrono::duration<double>(Clock::now() - startedAt_).count();
      auto due = static_cast<std::int64_t>(elapsed * platform::AudioInput::kSampleRate);
      while (produced + kAudioChunk <= due) {
        std::fill(mixed.begin(), mixed.end(), 0);
        for (auto& sound : sounds_) {
          if (auto read = readWhole(*sound, chunk); !read) {
            fail("audio capture failed: " + read.error(), false);
            return;
          }
          // The sum is an int, so 30000 + 10000 is held at 32767 instead of wrapping to -25536.
          for (std::size_t i = 0; i < mixed.size(); ++i)
            mixed[i] = static_cast<std::int16_t>(std::clamp(mixed[i] + chunk[i], -32768, 32767));
        }
        produced += kAudioChunk;
        encoder_.post([this, samples = mixed] {
          if (failed()) return;
          if (auto written = writer_->writeAudio(samples.data(), kAudioChunk); !written) fail(written.error(), true);
        });
      }
    }
  }

  // Collects short reads until the chunk is full or three reads in a row give nothing. With 480
  // wanted, reads of 300, 0, 100, 0, 0, 0 leave 400 frames and 80 of silence; the fill also clears
  // what the reused buffer held before.
  static Result<void> readWhole(platform::AudioInputStream& sound, std::vector<std::int16_t>& into) {
    int filled = 0;
    for (int empty = 0; filled < kAudioChunk && empty < 3;) {
      auto read = sound.read(into.data() + filled * 2, kAudioChunk - filled);
      if (!read) return Error{read.error()};
      filled += *read;
      empty = *read == 0 ? empty + 1 : 0;
    }
    std::fill(into.begin() + filled * 2, into.end(), 0);
    return {};
  }

  std::unique_ptr<platform::FrameSource> frames_;
  std::vector<std::unique_ptr<platform::AudioInputStream>> sounds_;
  std::unique_ptr<Mp4Writer> writer_;  // used only on encoder_
  const std::size_t frameBytes_;
  const Clock::duration interval_;
  const Callbacks callbacks_;
  Clock::time_point startedAt_;
  base::SerialQueue encoder_{"vexa.recording.encoder"};
  std::thread captureThread_, audioThread_;

  std::mutex lock_;
  std::condition_variable wake_, ended_;
  State state_ = State::running;  // guarded by lock_
  std::string failure_;           // guarded by lock_
  bool finished_ = false;         // guarded by lock_

  std::mutex poolLock_;
  std::vector<std::vector<std::uint8_t>> pool_;  // guarded by poolLock_
  std::atomic<int> inFlight_{0};
  std::atomic<std::int64_t> written_{0}, dropped_{0};
};

bool FfmpegCaptureBackend::captureAllowed() {
  return platform::isInstalled<platform::ScreenCapture>() && platform::get<platform::ScreenCapture>()->captureAllowed();
}

Result<CaptureTarget> FfmpegCaptureBackend::displayTarget() {
  if (!platform::isInstalled<platform::ScreenCapture>()) return Error{"no screen capture on this system"};
  auto rect = platform::get<platform::ScreenCapture>()->displayRect();
  if (!rect) return Error{rect.error()};
  return CaptureTarget{CaptureTarget::Kind::display, rect->x, rect->y, rect->width, rect->height, 1.0};
}

std::optional<std::string> FfmpegCaptureBackend::start(const CaptureTarget& target,
                                                       const CaptureConfiguration& configuration,
                                                       const std::string& path, Callbacks callbacks) {
  {
    std::lock_guard guard(lock_);
    if (current_ && current_->running()) return std::string("capture failed: a capture is running");
  }
  if (!platform::isInstalled<platform::ScreenCapture>()) return "capture failed: no screen capture on this system";
  // Only the origin is scaled from points, cut toward zero: 10.3 at a scale of 1.5 gives 15. The
  // size comes from the configuration as it is; a window is found by its ID and ignores this
  // rectangle.
  platform::PixelRect rect{static_cast<int>(target.x * target.pointPixelScale),
                           static_cast<int>(target.y * target.pointPixelScale), configuration.width,
                           configuration.height};
  auto screen = platform::get<platform::ScreenCapture>();
  auto frames = target.kind == CaptureTarget::Kind::window
                    ? screen->openWindowFrames(target.windowID, configuration.width, configuration.height,
                                               configuration.showsCursor)
                    : screen->openFrames(rect, configuration.showsCursor);
  if (!frames) return "capture failed: " + frames.error();

  std::vector<std::unique_ptr<platform::AudioInputStream>> sounds;
  if (configuration.capturesAudio || configuration.captureMicrophone) {
    if (!platform::isInstalled<platform::AudioInput>()) return std::string("setup failed: no audio input on this system");
    auto input = platform::get<platform::AudioInput>();
    std::optional<std::string> systemDevice = base::UserDefaults::standard().string(kSystemAudioDeviceKey);
    // A device named in the settings has to open, or the start fails; only the unnamed system
    // sound may be absent.
    if (configuration.capturesAudio && systemDevice && !systemDevice->empty()) {
      auto sound = input->open(*systemDevice);
      if (!sound) return "setup failed: " + sound.error();
      sounds.push_back(std::move(*sound));
    } else if (configuration.capturesAudio) {
      // A desktop without a sound server still records, with a silent track.
      if (auto sound = input->openSystemSound()) sounds.push_back(std::move(*sound));
      else Log::info("recording", "No system sound to record (" + sound.error() + "); the audio track stays silent");
    }
    if (configuration.captureMicrophone) {
      auto sound = input->open("default");
      if (!sound) return "setup failed: " + sound.error();
      sounds.push_back(std::move(*sound));
    }
  }

  // Opened after the screen and sound sources, so a failure of theirs leaves the path untouched.
  auto writer = Mp4Writer::open(path, {configuration.width, configuration.height, true});
  if (!writer) return "setup failed: " + writer.error();

  auto capture = std::make_shared<Capture>(std::move(*frames), std::move(sounds), std::move(*writer),
                                           configuration.width, configuration.height,
                                           configuration.maximumFramesPerSecond, std::move(callbacks));
  // Apart from the constructor, because a failing thread calls shared_from_this, which needs the
  // shared_ptr to exist.
  capture->run();
  std::lock_guard guard(lock_);
  current_ = std::move(capture);
  return std::nullopt;
}

std::optional<std::string> FfmpegCaptureBackend::stop() {
  std::shared_ptr<Capture> capture;
  {
    std::lock_guard guard(lock_);
    // Copied out so that the lock is free during the finish; statistics would otherwise block
    // until the file is done.
    capture = current_;
  }
  if (!capture) return std::string("nothing is being captured");
  return capture->stop();
}

bool FfmpegCaptureBackend::holdsVideo(const std::string& path) {
  AVFormatContext* format = nullptr;
  // On failure the open frees the context itself, so there is nothing to close.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  bool found = avformat_find_stream_info(format, nullptr) >= 0 &&
               av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
  avformat_close_input(&format);
  return found;
}

FfmpegCaptureBackend::Statistics FfmpegCaptureBackend::statistics() {
  std::lock_guard guard(lock_);
  return current_ ? current_->statistics() : Statistics{};
}

}  // namespace vexa
