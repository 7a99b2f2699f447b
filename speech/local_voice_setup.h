#pragma once
// The on-device voice as its settings offer it: whether its models are in
// place, the voices its engine speaks, and the run that installs the models
// from the shipped list. The process's is over its QuarnTTS and downloader;
// the settings' tests stand in for it.
#include <cstdint>
#include <vector>

#include "speech/quarn_model_downloader.h"
#include "speech/quarn_tts.h"

namespace vexa {

class LocalVoiceSetup {
 public:
  virtual ~LocalVoiceSetup() = default;

  virtual bool isInstalled() const = 0;
  virtual std::vector<QuarnTTS::VoiceEntry> voices() const = 0;
  // The shipped list loads and has an address for every file.
  virtual bool downloadConfigured() const = 0;
  // Every listed file, installed or not; 0 without a list.
  virtual int64_t downloadBytes() const = 0;
  // Reports every state on the main queue.
  virtual void startDownload(QuarnModelDownloader::Progress progress) = 0;
};

class QuarnVoiceSetup final : public LocalVoiceSetup {
 public:
  QuarnVoiceSetup(QuarnTTS& voice, QuarnModelDownloader& downloader) : voice_(voice), downloader_(downloader) {}

  bool isInstalled() const override { return QuarnTTS::isInstalled(); }
  std::vector<QuarnTTS::VoiceEntry> voices() const override { return voice_.availableVoices(); }
  bool downloadConfigured() const override { return downloader_.isConfigured(); }
  int64_t downloadBytes() const override { return downloader_.totalBytes().value_or(0); }
  void startDownload(QuarnModelDownloader::Progress progress) override { downloader_.start(std::move(progress)); }

 private:
  QuarnTTS& voice_;
  QuarnModelDownloader& downloader_;
};

}  // namespace vexa
