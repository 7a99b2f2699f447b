#pragma once
// The recorder's capture on Linux: frames of the X display through
// platform::ScreenCapture at most 30 times a second, sound through
// platform::AudioInput (the system's and the microphone), both encoded into one MP4 by Mp4Writer on a
// serial queue of the recording's own.
#include <cstdint>
#include <memory>
#include <mutex>

#include "recording/capture_backend.h"

namespace vexa {

class FfmpegCaptureBackend : public CaptureBackend {
 public:
  // The defaults key naming an ALSA capture device to record as the
  // system's sound instead of the sound server's monitor of the default
  // output.
  static constexpr const char* kSystemAudioDeviceKey = "recording_system_audio_device";

  struct Statistics {
    std::int64_t framesWritten = 0;
    std::int64_t framesDropped = 0;  // the encoder was still busy with the ones before
  };

  bool captureAllowed() override;
  Result<CaptureTarget> displayTarget() override;
  std::optional<std::string> start(const CaptureTarget& target, const CaptureConfiguration& configuration,
                                   const std::string& path, Callbacks callbacks) override;
  std::optional<std::string> stop() override;
  bool holdsVideo(const std::string& path) override;

  // Of the running capture, or of the last one.
  Statistics statistics();

  class Capture;

 private:
  std::mutex lock_;
  std::shared_ptr<Capture> current_;  // guarded by lock_
};

}  // namespace vexa
