#pragma once
// Recognition of the speech in a file, with each word's time: permission,
// one recogniser per locale, and a recognition task whose handler receives
// results (final ones only, when asked so) and at most one error.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::platform {

// Raw values as the log reports them.
enum class SpeechAuthorizationStatus : int { notDetermined = 0, denied = 1, restricted = 2, authorized = 3 };

struct TranscriptionSegment {
  double timestamp = 0;  // seconds from the start of the file
  double duration = 0;   // seconds
  std::string substring;
};

struct SpeechRecognitionResult {
  std::vector<TranscriptionSegment> segments;  // of the best transcription
  bool isFinal = false;
};

struct SpeechRecognitionError {
  std::string domain;
  int code = 0;
  std::string description;
};

struct SpeechURLRecognitionRequest {
  std::filesystem::path url;
  bool requiresOnDeviceRecognition = false;
  bool shouldReportPartialResults = true;
};

// Called with a result, an error, or both (the error then counts). Never on
// the thread that started the task; calls of one task never overlap.
using SpeechRecognitionHandler =
    std::function<void(const std::optional<SpeechRecognitionResult>&, const std::optional<SpeechRecognitionError>&)>;

class LocaleSpeechRecognizer {
 public:
  virtual ~LocaleSpeechRecognizer() = default;
  virtual bool isAvailable() = 0;
  virtual bool supportsOnDeviceRecognition() = 0;
  // Starts recognising and returns at once. A task always ends with a final
  // result or an error, so nobody waits on it for ever.
  virtual void recognitionTask(const SpeechURLRecognitionRequest& request, SpeechRecognitionHandler handler) = 0;
};

class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  virtual SpeechAuthorizationStatus authorizationStatus() = 0;
  // The completion runs once, on any thread.
  virtual void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> completion) = 0;
  // None when no recogniser exists for the locale identifier.
  virtual std::shared_ptr<LocaleSpeechRecognizer> recognizer(std::string_view locale) = 0;
};

}  // namespace vexa::platform
