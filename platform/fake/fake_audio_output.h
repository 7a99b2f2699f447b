#pragma once
// Plays clips in simulated time: a clip decodes for real, then "plays" for
// its length times `timeScale` of real time, so tests see real clips end,
// and long ones outlast a short deadline, without a sound device.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio_player.h"

namespace vexa::platform {

class FakeAudioOutput : public AudioOutput {
 public:
  struct Clip {
    double seconds = 0;  // the decoded length
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> stopped{false};
  };

  explicit FakeAudioOutput(double timeScale = 0) : timeScale_(timeScale) {}
  Result<std::shared_ptr<AudioPlayer>> makePlayer(std::string_view bytes) override;

  // Every clip a player was made for, in order.
  std::vector<std::shared_ptr<Clip>> clips();

 private:
  double timeScale_;
  std::mutex lock_;
  std::vector<std::shared_ptr<Clip>> clips_;  // guarded by lock_
};

}  // namespace vexa::platform
