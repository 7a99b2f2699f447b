/*
 * Decodes a clip, opens the device with the clip's own channel count and rate, and plays it on a
 * thread owned by the player. That thread writes the samples, waits for the device to play them
 * out, then calls onEnd unless a stop came first.
 */
#include "platform/linux/alsa_audio_output.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio_decoding.h"

namespace vexa::platform {
namespace {

constexpr snd_pcm_uframes_t chunkFrames = 1024;
constexpr unsigned latencyMicroseconds = 200000;

class AlsaAudioPlayer : public AudioPlayer {
 public:
  AlsaAudioPlayer(snd_pcm_t* pcm, DecodedAudio audio) : pcm_(pcm), audio_(std::move(audio)) {}
  // The thread uses the handle until it ends, so it is stopped and joined before the handle is
  // closed.
  ~AlsaAudioPlayer() override {
    stop();
    if (thread_.joinable()) thread_.join();
    snd_pcm_close(pcm_);
  }

  // Call it once per player: assigning over a running thread would terminate the program. onEnd
  // runs on the playback thread, so it must not destroy the player, which would join itself.
  void play(std::function<void()> onEnd) override {
    thread_ = std::thread([this, onEnd = std::move(onEnd)] {
      writeAll();
      waitUntilHeard();
      snd_pcm_drop(pcm_);
      if (!stopped_) onEnd();
    });
  }

  void stop() override { stopped_ = true; }

 private:
  // The device takes the clip in chunks, so a stop is noticed within one.
  void writeAll() {
    const int16_t* next = audio_.samples.data();
    snd_pcm_uframes_t left = audio_.frames();
    while (left > 0 && !stopped_) {
      snd_pcm_sframes_t written = snd_pcm_writei(pcm_, next, std::min(left, chunkFrames));
      // A successful recovery returns 0, so nothing advances and the same chunk is written again.
      if (written < 0) written = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
      if (written < 0) return;
      // Frames become samples here: 1024 stereo frames move the pointer by 2048.
      next += static_cast<size_t>(written) * audio_.channels;
      left -= static_cast<snd_pcm_uframes_t>(written);
    }
  }

  // What the device still holds plays out before the clip counts as heard.
  void waitUntilHeard() {
    while (!stopped_) {
      snd_pcm_sframes_t pending = 0;
      if (snd_pcm_delay(pcm_, &pending) < 0 || pending <= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  snd_pcm_t* pcm_;
  DecodedAudio audio_;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

}  // namespace

Result<std::shared_ptr<AudioPlayer>> AlsaAudioOutput::makePlayer(std::string_view bytes) {
  // Decoded first, because the device is set up from the clip's format.
  auto audio = decodeAudio(bytes);
  if (!audio) return Error{audio.error()};
  snd_pcm_t* pcm = nullptr;
  if (int rc = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0); rc < 0)
    return Error{"cannot open the sound device '" + device_ + "': " + snd_strerror(rc)};
  if (int rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                  static_cast<unsigned>(audio->channels), static_cast<unsigned>(audio->sampleRate),
                                  1, latencyMicroseconds);
      rc < 0) {
    snd_pcm_close(pcm);
    return Error{"the sound device '" + device_ + "' refuses the clip: " + snd_strerror(rc)};
  }
  return std::shared_ptr<AudioPlayer>(std::make_shared<AlsaAudioPlayer>(pcm, std::move(*audio)));
}

}  // namespace vexa::platform
