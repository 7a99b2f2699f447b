/*
 * Plays the part of a speech service: a per-locale recognizer forwards each task to the shared
 * owner, which stores the request and its handler under one index. A task with a script gets a
 * thread that plays it; otherwise the test waits with waitForTask() and then calls deliver(). User
 * callbacks given to authorization and deliver() run with the mutex released.
 */
#include "platform/fake/fake_speech_recognizer.h"

namespace vexa::platform {

class FakeSpeechRecognizer::Locale : public LocaleSpeechRecognizer {
 public:
  // Availability is fixed when the recognizer is made, while on-device support is read from the
  // owner at each call. The shared pointer keeps the owner alive as long as the recognizer.
  Locale(std::shared_ptr<FakeSpeechRecognizer> owner, bool available) : owner_(std::move(owner)), available_(available) {}
  bool isAvailable() override { return available_; }
  bool supportsOnDeviceRecognition() override { return owner_->onDevice; }
  void recognitionTask(const SpeechURLRecognitionRequest& request, SpeechRecognitionHandler handler) override {
    owner_->start(request, std::move(handler));
  }

 private:
  std::shared_ptr<FakeSpeechRecognizer> owner_;
  bool available_;
};

FakeSpeechRecognizer::~FakeSpeechRecognizer() {
  // Destroying a joinable std::thread terminates the process, so each script is played to its end
  // first.
  for (auto& player : players_)
    if (player.joinable()) player.join();
}

SpeechAuthorizationStatus FakeSpeechRecognizer::authorizationStatus() {
  std::lock_guard lock(mutex_);
  return status;
}

void FakeSpeechRecognizer::requestAuthorization(std::function<void(SpeechAuthorizationStatus)> completion) {
  SpeechAuthorizationStatus granted;
  {
    std::lock_guard lock(mutex_);
    ++authorizationRequests_;
    status = granted = grantedOnRequest;
  }
  completion(granted);
}

std::shared_ptr<LocaleSpeechRecognizer> FakeSpeechRecognizer::recognizer(std::string_view locale) {
  auto known = locales.find(std::string(locale));
  if (known == locales.end()) return nullptr;
  // shared_from_this() requires that this object is itself owned by a std::shared_ptr.
  return std::make_shared<Locale>(shared_from_this(), known->second);
}

int FakeSpeechRecognizer::authorizationRequests() {
  std::lock_guard lock(mutex_);
  return authorizationRequests_;
}

int FakeSpeechRecognizer::tasksStarted() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(requests_.size());
}

void FakeSpeechRecognizer::start(const SpeechURLRecognitionRequest& request, SpeechRecognitionHandler handler) {
  std::lock_guard lock(mutex_);
  // Taken before the push, so the first task gets index 0 and plays scripts[0].
  size_t index = requests_.size();
  requests_.push_back(request);
  handlers_.push_back(handler);
  if (index < scripts.size()) {
    // The handler never runs on the thread that started the task.
    players_.emplace_back([steps = scripts[index], handler] {
      for (const auto& step : steps) handler(step.result, step.error);
    });
  }
  changed_.notify_all();
}

std::optional<SpeechURLRecognitionRequest> FakeSpeechRecognizer::waitForTask(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate also covers a task that started before the wait began, so no wakeup is missed.
  if (!changed_.wait_for(lock, limit, [&] { return static_cast<int>(requests_.size()) >= n; })) return std::nullopt;
  return requests_[n - 1];
}

void FakeSpeechRecognizer::deliver(const Step& step, int n) {
  SpeechRecognitionHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Tasks count from 1, so n = 1 reads handlers_[0]; at() throws std::out_of_range if that task
    // has not started.
    handler = handlers_.at(n - 1);
  }
  handler(step.result, step.error);
}

}  // namespace vexa::platform
