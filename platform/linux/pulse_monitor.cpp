#include "platform/linux/pulse_monitor.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace vexa::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Reads wait this long for the server's next fragment, so a server that
// stops sending turns into silence rather than a stalled recording.
constexpr auto kFragmentWait = std::chrono::milliseconds(100);

void signalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// The loop, the connection and the stream, torn down in reverse; every
// field is touched only with the loop's lock held.
class PulseMonitor : public AudioInputStream {
 public:
  ~PulseMonitor() override {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  Result<void> open() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return Error{"cannot make a PulseAudio main loop"};
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Vexa");
    if (!context_) return Error{"cannot make a PulseAudio context"};
    pa_context_set_state_callback(context_, [](pa_context*, void* loop) { signalLoop(loop); }, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return Error{pa_strerror(pa_context_errno(context_))};
    if (pa_threaded_mainloop_start(loop_) < 0) return Error{"cannot start the PulseAudio main loop"};

    pa_threaded_mainloop_lock(loop_);
    auto unlock = [this] { pa_threaded_mainloop_unlock(loop_); };
    for (;;) {
      pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        std::string why = pa_strerror(pa_context_errno(context_));
        unlock();
        return Error{why};
      }
      pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(AudioInput::kSampleRate),
                              static_cast<uint8_t>(AudioInput::kChannels)};
    stream_ = pa_stream_new(context_, "System sound", &spec, nullptr);
    if (!stream_) {
      unlock();
      return Error{"cannot make a PulseAudio stream"};
    }
    pa_stream_set_state_callback(stream_, [](pa_stream*, void* loop) { signalLoop(loop); }, loop_);
    // Fragments of 10 ms, the pace the recorder reads at.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
    if (pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
      std::string why = pa_strerror(pa_context_errno(context_));
      unlock();
      return Error{why};
    }
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        std::string why = pa_strerror(pa_context_errno(context_));
        unlock();
        return Error{"no monitor of the default output: " + why};
      }
      pa_threaded_mainloop_wait(loop_);
    }
    unlock();
    return {};
  }

  // Whatever has come, up to `frames`; 0 when the server sent nothing in
  // time or has gone, which the recorder writes as silence.
  Result<int> read(std::int16_t* interleaved, int frames) override {
    const std::size_t wanted = static_cast<std::size_t>(frames) * AudioInput::kChannels;
    auto deadline = Clock::now() + kFragmentWait;
    while (pending_.size() < wanted && takeFragment() && pending_.size() < wanted && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::size_t samples = std::min(wanted, pending_.size()) / AudioInput::kChannels * AudioInput::kChannels;
    std::copy_n(pending_.begin(), samples, interleaved);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(samples));
    return static_cast<int>(samples / AudioInput::kChannels);
  }

 private:
  // Moves every fragment the server holds into pending_; false once the
  // stream has ended.
  bool takeFragment() {
    pa_threaded_mainloop_lock(loop_);
    bool alive = PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    while (alive) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
      // A hole in the stream reads as silence of its length.
      if (data) {
        auto samples = static_cast<const std::int16_t*>(data);
        pending_.insert(pending_.end(), samples, samples + bytes / sizeof(std::int16_t));
      } else {
        pending_.insert(pending_.end(), bytes / sizeof(std::int16_t), 0);
      }
      pa_stream_drop(stream_);
    }
    pa_threaded_mainloop_unlock(loop_);
    return alive;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::vector<std::int16_t> pending_;  // read by the recorder's thread only
};

}  // namespace

Result<std::unique_ptr<AudioInputStream>> openPulseMonitor() {
  auto monitor = std::make_unique<PulseMonitor>();
  if (auto opened = monitor->open(); !opened) return Error{opened.error()};
  return std::unique_ptr<AudioInputStream>(std::move(monitor));
}

}  // namespace vexa::platform
