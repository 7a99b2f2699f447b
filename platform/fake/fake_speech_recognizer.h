#pragma once
// A speech recogniser that answers as the test says: the permission, the
// locales it knows, and for each recognition task either a script of
// results and errors played on a thread of its own, or deliveries the test
// makes by hand once the task has started.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/speech_recognizer.h"

namespace vexa::platform {

class FakeSpeechRecognizer : public SpeechRecognizer, public std::enable_shared_from_this<FakeSpeechRecognizer> {
 public:
  struct Step {
    std::optional<SpeechRecognitionResult> result;
    std::optional<SpeechRecognitionError> error;
  };
  static Step final(std::vector<TranscriptionSegment> segments) { return {SpeechRecognitionResult{std::move(segments), true}, {}}; }
  static Step partial(std::vector<TranscriptionSegment> segments) { return {SpeechRecognitionResult{std::move(segments), false}, {}}; }
  static Step failure(std::string domain, int code, std::string description) {
    return {{}, SpeechRecognitionError{std::move(domain), code, std::move(description)}};
  }

  ~FakeSpeechRecognizer() override;

  // Set before the recognition starts.
  SpeechAuthorizationStatus status = SpeechAuthorizationStatus::authorized;
  SpeechAuthorizationStatus grantedOnRequest = SpeechAuthorizationStatus::authorized;
  std::map<std::string, bool> locales{{"en-US", true}};  // identifier → available now
  bool onDevice = true;
  // One script per task, taken in order; a task without one waits for deliver().
  std::vector<std::vector<Step>> scripts;

  SpeechAuthorizationStatus authorizationStatus() override;
  void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> completion) override;
  std::shared_ptr<LocaleSpeechRecognizer> recognizer(std::string_view locale) override;

  int authorizationRequests();
  int tasksStarted();
  // The request of the n-th task (from 1), once it has started; none when it
  // does not start within the limit.
  std::optional<SpeechURLRecognitionRequest> waitForTask(int n = 1,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Hands a step to the handler of the n-th task, on the calling thread.
  void deliver(const Step& step, int n = 1);

 private:
  class Locale;
  void start(const SpeechURLRecognitionRequest& request, SpeechRecognitionHandler handler);

  std::mutex mutex_;
  std::condition_variable changed_;
  int authorizationRequests_ = 0;                  // guarded by mutex_
  std::vector<SpeechURLRecognitionRequest> requests_;  // guarded by mutex_
  std::vector<SpeechRecognitionHandler> handlers_;     // guarded by mutex_
  std::vector<std::thread> players_;                   // guarded by mutex_
};

}  // namespace vexa::platform
