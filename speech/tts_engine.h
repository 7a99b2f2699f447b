#pragma once
// The system's own voice (espeak-ng): a text synthesised whole into a
// buffer, then played on the sound device while the caller waits. Not a
// speech provider; nothing in the system calls it.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/semaphore.h"
#include "platform/audio_player.h"

namespace vexa {

class TTSEngine {
 public:
  static TTSEngine& shared();
  // Empty output: the installed platform output.
  explicit TTSEngine(std::shared_ptr<platform::AudioOutput> output = nullptr,
                     std::chrono::milliseconds deadline = std::chrono::seconds(60));
  TTSEngine(const TTSEngine&) = delete;
  TTSEngine& operator=(const TTSEngine&) = delete;

  // Speaks and waits for the end, at most the deadline: nothing, or
  // "failed to start speaking" or "speech timed out". A voice is chosen by
  // part of its name; one that matches nothing leaves the current voice.
  // Calls wait for each other.
  std::optional<std::string> speakSync(const std::string& text, const std::optional<std::string>& voice);
  // Stops the speech at once; the waiting call returns as if it had ended.
  void stop();
  bool isSpeaking() const;
  // espeak-ng's voice names, in its order.
  std::vector<std::string> voiceNames() const;
  // The name of the voice that speaks next; empty for espeak-ng's default.
  std::string currentVoice();

 private:
  void logCall(const std::optional<std::string>& voice);
  void chooseVoice(const std::string& voice);
  std::optional<std::string> clipOf(const std::string& text);

  std::shared_ptr<platform::AudioOutput> output_;
  const std::chrono::milliseconds deadline_;
  // One synthesizer, one wait: a call holds this from its start to its end.
  std::mutex speakLock_;
  std::string voice_;  // guarded by speakLock_; empty: espeak-ng's default
  mutable std::mutex stateLock_;
  std::shared_ptr<platform::AudioPlayer> player_;      // guarded by stateLock_
  std::shared_ptr<base::Semaphore> speakSemaphore_;    // guarded by stateLock_
};

}  // namespace vexa
