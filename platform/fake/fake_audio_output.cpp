/*
 * Decodes a clip for real but lets a timer thread stand in for the sound device. makePlayer gives
 * the same Clip to the test's list and to the player, so a test follows playback through its
 * flags. The player's thread and stop() settle under one mutex whether the clip ended or was
 * stopped.
 */
#include "platform/fake/fake_audio_output.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/audio_decoding.h"

namespace vexa::platform {
namespace {

class FakeAudioPlayer : public AudioPlayer {
 public:
  FakeAudioPlayer(std::shared_ptr<FakeAudioOutput::Clip> clip, std::chrono::microseconds length)
      : clip_(std::move(clip)), length_(length) {}
  ~FakeAudioPlayer() override {
    // The thread uses this object's members, so it must finish before they are destroyed.
    stop();
    if (thread_.joinable()) thread_.join();
  }

  void play(std::function<void()> onEnd) override {
    clip_->started = true;
    thread_ = std::thread([this, onEnd = std::move(onEnd)] {
      std::unique_lock lock(mutex_);
      // A stop, even one made before play, satisfies the wait and skips onEnd.
      if (wake_.wait_for(lock, length_, [this] { return stopping_; })) return;
      clip_->ended = true;
      // Unlocked first so that onEnd can call stop() without deadlock.
      lock.unlock();
      onEnd();
    });
  }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      if (!clip_->ended) clip_->stopped = true;
    }
    wake_.notify_all();
  }

 private:
  std::shared_ptr<FakeAudioOutput::Clip> clip_;
  std::chrono::microseconds length_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace

Result<std::shared_ptr<AudioPlayer>> FakeAudioOutput::makePlayer(std::string_view bytes) {
  auto decoded = decodeAudio(bytes);
  if (!decoded) return Error{decoded.error()};
  auto clip = std::make_shared<Clip>();
  clip->seconds = decoded->seconds();
  {
    std::lock_guard guard(lock_);
    clips_.push_back(clip);
  }
  // A 2 s clip at scale 0.5 lasts 1,000,000 microseconds; the default scale of 0 gives no wait.
  auto length = std::chrono::microseconds(static_cast<int64_t>(clip->seconds * timeScale_ * 1e6));
  return std::shared_ptr<AudioPlayer>(std::make_shared<FakeAudioPlayer>(std::move(clip), length));
}

std::vector<std::shared_ptr<FakeAudioOutput::Clip>> FakeAudioOutput::clips() {
  std::lock_guard guard(lock_);
  return clips_;
}

}  // namespace vexa::platform
