#pragma once
// What the voice configuration's tests share: a temporary HOME, the log in a
// file of its own, recording speech providers behind a real speech manager,
// an on-device voice whose models, voices and download states the test sets,
// and the main queue drained by hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/file_util.h"
#include "base/log.h"
#include "base/main_queue.h"
#include "base/test_support.h"
#include "speech/deepgram_tts.h"
#include "speech/elevenlabs_tts.h"
#include "speech/gemini_tts.h"
#include "speech/openai_tts.h"
#include "tests/support/main_queue_drain.h"
#include "tests/support/screenshot_harness.h"
#include "ui/vexa_button.h"
#include "ui/voice_config_view.h"

namespace vexa::testing {

// Records the keys it is given; each speak waits until the test answers it.
// It offers the voices of the real provider of its id.
class RecordingProvider : public TTSProvider {
 public:
  RecordingProvider(std::string id, std::string defaultVoice, std::vector<std::string> voiceNames)
      : TTSProvider("test.voice." + id, {}, nullptr),
        id_(std::move(id)),
        defaultVoice_(std::move(defaultVoice)),
        voiceNames_(std::move(voiceNames)) {}

  std::string providerId() const override { return id_; }
  bool isConfigured() const override {
    std::lock_guard lock(lock_);
    return !keys_.empty() && !keys_.back().empty();
  }
  void configure(const std::string& apiKey) override {
    std::lock_guard lock(lock_);
    keys_.push_back(apiKey);
  }
  std::optional<std::string> speak(const std::string& text, const std::optional<std::string>& voice) override {
    std::unique_lock lock(lock_);
    spoken_.push_back({text, voice});
    ++speaking_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !answers_.empty(); });
    auto answer = answers_.front();
    answers_.pop_front();
    --speaking_;
    return answer;
  }
  std::optional<std::string> synthesize(const std::string&, const std::string&) override { return std::nullopt; }
  std::optional<std::string> cachedAudio(const std::string&, const std::string&) override { return std::nullopt; }
  std::vector<std::string> voiceNames() const override { return voiceNames_; }
  std::string defaultVoice() const override { return defaultVoice_; }

  // Ends one waiting speak: nothing for success, else the error text.
  void answer(std::optional<std::string> error) {
    std::lock_guard lock(lock_);
    answers_.push_back(std::move(error));
    changed_.notify_all();
  }
  bool waitUntilSpeaking(int count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return speaking_ >= count; });
  }
  std::vector<std::string> keys() const {
    std::lock_guard lock(lock_);
    return keys_;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> spoken() const {
    std::lock_guard lock(lock_);
    return spoken_;
  }

 private:
  const std::string id_;
  const std::string defaultVoice_;
  const std::vector<std::string> voiceNames_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> keys_;                                       // guarded by lock_
  std::vector<std::pair<std::string, std::optional<std::string>>> spoken_;  // guarded by lock_
  std::deque<std::optional<std::string>> answers_;                      // guarded by lock_
  int speaking_ = 0;                                                    // guarded by lock_
};

inline std::vector<QuarnTTS::VoiceEntry> testVoices() {
  return {
      {"en-sophie", "Sophie", "en", "female", 1}, {"en-james", "James", "en", "male", 2},
      {"en-emma", "Emma", "en", "female", 3},     {"de-hans", "Hans", "de", "male", 4},
      {"de-lena", "Lena", "de", "female", 5},     {"sv-astrid", "Astrid", "sv", "female", 6},
  };
}

class VoiceViewTest : public ::testing::Test, public LocalVoiceSetup {
 protected:
  void SetUp() override {
    screens::offscreenApplication();
    base::MainQueue::bindToCurrentThread();
    Log::setLogFilePathForTesting((home.path() / "vexa.log").string());
    makeManager({"quarn", "elevenlabs", "openai", "gemini", "deepgram"});
  }

  void TearDown() override {
    // Answer whatever still waits, so no worker outlives its provider.
    for (auto& [id, provider] : providers) provider->answer(std::nullopt);
    drainUntil([] { return false; }, std::chrono::milliseconds(50));
  }

  // The on-device voice as the test sets it.
  bool isInstalled() const override { return installed; }
  std::vector<QuarnTTS::VoiceEntry> voices() const override { return voiceList; }
  bool downloadConfigured() const override { return manifestUsable; }
  int64_t downloadBytes() const override { return totalBytes; }
  void startDownload(QuarnModelDownloader::Progress progress) override {
    ++downloadStarts;
    this->progress = std::move(progress);
  }

  // What a view of the test works on.
  VoiceSettingsSpeech speech() { return {*manager, *this}; }

  void makeManager(const std::vector<std::string>& ids) {
    static const std::map<std::string, std::string> defaults = {{"quarn", "en-sophie"}, {"elevenlabs", "brian"},
                                                                {"openai", "coral"},    {"gemini", "kore"},
                                                                {"deepgram", "thalia"}};
    static const std::map<std::string, std::vector<std::string>> names = {
        {"quarn", {}},
        {"elevenlabs", ElevenLabsTTS().voiceNames()},
        {"openai", OpenAITTS().voiceNames()},
        {"gemini", GeminiTTS().voiceNames()},
        {"deepgram", DeepgramTTS().voiceNames()}};
    providers.clear();
    std::vector<std::shared_ptr<TTSProvider>> list;
    for (const auto& id : ids) {
      providers[id] = std::make_shared<RecordingProvider>(id, defaults.at(id), names.at(id));
      list.push_back(providers[id]);
    }
    manager = std::make_unique<TTSManager>(list);
  }

  std::filesystem::path configFile() const { return home.path() / ".vexa" / "config.json"; }
  void writeFile(const std::string& text) {
    std::filesystem::create_directories(configFile().parent_path());
    ASSERT_TRUE(base::writeFileAtomically(configFile(), text, 0600));
  }
  std::optional<std::string> fileText() const { return base::readFile(configFile()); }
  json fileObject() const {
    auto text = fileText();
    return text ? json::parse(*text) : json();
  }
  std::string logText() const {
    Log::flush();
    return base::readFile(home.path() / "vexa.log").value_or("");
  }

  template <class Predicate>
  static bool drainUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return vexa::testing::drainUntil(done, limit);
  }
  // A press queues its action on the main queue; this runs it.
  void press(VexaButton* button) {
    ASSERT_TRUE(button->accessibilityPerformPress());
    while (base::MainQueue::drain() > 0) {
    }
  }
  // The downloader's report: on the main queue, as the real one sends it.
  void send(const QuarnDownloadState& state) {
    base::MainQueue::post([this, state] { progress(state); });
    while (base::MainQueue::drain() > 0) {
    }
  }

  ScopedTempHome home;
  std::map<std::string, std::shared_ptr<RecordingProvider>> providers;
  std::unique_ptr<TTSManager> manager;
  bool installed = false;
  bool manifestUsable = true;
  int64_t totalBytes = 600'000'000;
  std::vector<QuarnTTS::VoiceEntry> voiceList = testVoices();
  int downloadStarts = 0;
  QuarnModelDownloader::Progress progress;
};

}  // namespace vexa::testing
