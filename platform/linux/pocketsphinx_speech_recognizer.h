#pragma once
// Speech recognition with pocketsphinx and its US English model. Linux asks
// no permission, so the status is always authorized. Each recognition decodes
// the file's first audio track to 16 kHz mono on a thread of its own, with a
// decoder of its own, and cuts it into utterances at silences (and at the
// latest every 20 s); each utterance gives one final result.
#include <filesystem>
#include <string>

#include "platform/speech_recognizer.h"

namespace vexa::platform {

struct PocketsphinxModel {
  std::filesystem::path acousticModel;  // the folder of the hidden Markov model
  std::filesystem::path languageModel;
  std::filesystem::path dictionary;

  // The files Debian's pocketsphinx-en-us installs.
  static PocketsphinxModel usEnglish();
  bool present() const;
};

class PocketsphinxSpeechRecognizer : public SpeechRecognizer {
 public:
  SpeechAuthorizationStatus authorizationStatus() override { return SpeechAuthorizationStatus::authorized; }
  void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> completion) override {
    completion(SpeechAuthorizationStatus::authorized);
  }
  std::shared_ptr<LocaleSpeechRecognizer> recognizer(std::string_view locale) override;
};

// Words as pocketsphinx writes them: nothing for the sentence marks, silences
// and fillers ("<s>", "<sil>", "[NOISE]"), and "read(2)" for "read".
std::optional<std::string> spokenWord(std::string_view decoderWord);

}  // namespace vexa::platform
