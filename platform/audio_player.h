#pragma once
// Playback of one speech clip on the user's sound device.
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace vexa::platform {

// One clip, decoded and ready; each clip gets a player of its own, so clips
// that overlap neither cut nor end each other.
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  // Starts the clip. `onEnd` runs once, on a thread of the player, when the
  // clip has played to its end or the rest of it could not be decoded; it
  // does not run after stop().
  virtual void play(std::function<void()> onEnd) = 0;
  virtual void stop() = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // A player for the clip's bytes (MP3 or WAV, told apart by content), or a
  // text for a person when the bytes are not a clip or nothing can play it.
  virtual Result<std::shared_ptr<AudioPlayer>> makePlayer(std::string_view bytes) = 0;
};

}  // namespace vexa::platform
