/*
 * Opens a named ALSA device for blocking 16-bit capture and wraps the handle in a stream that
 * closes it when destroyed. System sound comes from openPulseMonitor instead.
 */
#include "platform/linux/alsa_audio_input.h"

#include <alsa/asoundlib.h>

#include "platform/linux/pulse_monitor.h"

namespace vexa::platform {
namespace {

class AlsaStream : public AudioInputStream {
 public:
  explicit AlsaStream(snd_pcm_t* pcm) : pcm_(pcm) {}
  ~AlsaStream() override { snd_pcm_close(pcm_); }

  // Returns frames, not samples, so the buffer needs room for `frames` times the channel count.
  // Only an error that snd_pcm_recover cannot clear is reported.
  Result<int> read(std::int16_t* interleaved, int frames) override {
    for (int attempt = 0; attempt < 3; ++attempt) {
      snd_pcm_sframes_t n = snd_pcm_readi(pcm_, interleaved, static_cast<snd_pcm_uframes_t>(frames));
      if (n >= 0) return static_cast<int>(n);
      // An overrun or a suspend: start the device again and read on.
      if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return Error{snd_strerror(static_cast<int>(n))};
    }
    // Three recovered failures in a row give 0 frames rather than an error, so a caller must not
    // take 0 for the end.
    return 0;
  }

 private:
  snd_pcm_t* pcm_;
};

}  // namespace

Result<std::unique_ptr<AudioInputStream>> AlsaAudioInput::open(const std::string& device) {
  snd_pcm_t* pcm = nullptr;
  if (int error = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, 0); error < 0)
    return Error{snd_strerror(error)};
  // Half a second of buffer: the reader takes a period every few milliseconds.
  if (int error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kChannels,
                                     kSampleRate, 1, 500000);
      error < 0) {
    // No AlsaStream owns the handle yet, so it is closed here.
    snd_pcm_close(pcm);
    return Error{snd_strerror(error)};
  }
  return std::unique_ptr<AudioInputStream>(std::make_unique<AlsaStream>(pcm));
}

Result<std::unique_ptr<AudioInputStream>> AlsaAudioInput::openSystemSound() { return openPulseMonitor(); }

}  // namespace vexa::platform
