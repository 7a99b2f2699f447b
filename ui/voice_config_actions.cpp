// The voice configuration view's on-device card, its voice lists, its five
// buttons and the voice test.
#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>

#include "base/concurrent_pool.h"
#include "base/log.h"
#include "base/main_queue.h"
#include "ui/provider_switcher.h"
#include "ui/vexa_audio_visualizer.h"
#include "ui/vexa_button.h"
#include "ui/key_field_box.h"
#include "ui/voice_config_view.h"

namespace vexa {
namespace {

constexpr const char* kTag = "voice-settings";

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Goes through QString so that letters beyond ASCII are lowered too.
std::string lowered(const std::string& text) { return qs(text).toLower().toStdString(); }

// The provider's class as a person names it: no namespace, no template.
std::string className(const TTSProvider& provider) {
  const char* mangled = typeid(provider).name();
  int status = 0;
  // The demangler allocates its result with `malloc`, so it is copied into `name` and then freed.
  // On failure the pointer is null, the raw name is used instead, and freeing null does nothing.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  // Keeps what follows the last "::", so "vexa::QuarnTTS" is logged as "QuarnTTS".
  if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// Lowers everything first and then raises the first character after each space, so "FEMALE"
// becomes "Female".
QString capitalised(const std::string& text) {
  QString result = qs(text).toLower();
  bool wordStart = true;
  for (auto& c : result) {
    if (c.isSpace()) {
      wordStart = true;
    } else if (wordStart) {
      c = c.toUpper();
      wordStart = false;
    }
  }
  return result;
}

}  // namespace

// The download card.

QString VoiceConfigView::sizeText(int64_t bytes) {
  // Uses decimal units: 82,400,000 bytes read "~82 MB" and 1,530,000,000 read "~1.5 GB".
  double megabytes = double(bytes) / 1'000'000;
  if (megabytes >= 1000) return QString::asprintf("~%.1f GB", megabytes / 1000);
  return QString::asprintf("~%.0f MB", megabytes);
}

// The bar counts in whole steps; converting before the division keeps the fraction, which integer
// division would drop to 0 until the bar is full.
qreal VoiceConfigView::quarnProgressValue() const { return qreal(quarnProgress_->value()) / quarnProgress_->maximum(); }

void VoiceConfigView::refreshQuarnCard(const json& config) {
  refreshDownloadState();
  populateQuarnVoices(config);
}

// Rebuilds the card from what the local voice reports now, not from the last download event, so it
// serves both for a first display and after a finished download. The progress bar is hidden in
// every case.
void VoiceConfigView::refreshDownloadState() {
  quarnProgress_->hide();
  bool installed = speech_.localVoice.isInstalled();
  bool configured = speech_.localVoice.downloadConfigured();
  if (installed) {
    quarnStatusLabel_->setText("Installed \u2014 on-device, no API key needed.", VexaUI::success());
    quarnDownloadBtn_->setTitle("Re-download");
    quarnDownloadBtn_->show();
    // Installed models keep working without configured URLs, so the button stays visible but is
    // disabled when there is nothing to fetch from.
    quarnDownloadBtn_->setButtonEnabled(configured);
  } else if (configured) {
    quarnStatusLabel_->setText("Download voice models (" + sizeText(speech_.localVoice.downloadBytes()) + ", one-time)",
                               VexaUI::textSecondary());
    quarnDownloadBtn_->setTitle("Download");
    quarnDownloadBtn_->show();
    quarnDownloadBtn_->setButtonEnabled(true);
  } else {
    quarnStatusLabel_->setText("Model URLs not configured yet \u2014 ask the operator.", VexaUI::textSecondary());
    quarnDownloadBtn_->hide();
  }
  layOutQuarnCard();
}

// Shows one step of a running download. `downloadQuarnTapped` posts each state here through the
// main queue, so widgets can be changed directly. The cases that break share the layout call at
// the end; `done` gets its layout from `refreshDownloadState`, and `idle` changes nothing.
void VoiceConfigView::handleDownloadState(const QuarnDownloadState& state) {
  QString name = qs(std::filesystem::path(state.file).filename().string());
  // Changes the text but keeps the label's colour, which `downloadQuarnTapped` set to secondary
  // when the download began.
  auto running = [this](const QString& text) { quarnStatusLabel_->setText(text, quarnStatusLabel_->colour()); };
  switch (state.kind) {
    case QuarnDownloadState::Kind::downloading:
      // Without a known total there is no fraction to show and the division below would be by
      // zero, so only the file name is given and the bar stays where it is.
      if (state.total < 1) {
        running("Downloading " + name + "\u2026");
      } else {
        // Scales to the bar's steps: 30 MB of 120 MB fills a quarter of `kProgressSteps`.
        quarnProgress_->setValue(int(std::lround(double(state.received) / double(state.total) * kProgressSteps)));
        running(QString::asprintf("Downloading %s \u2014 %.0f / %.0f MB", name.toUtf8().constData(),
                                  double(state.received) / 1'000'000, double(state.total) / 1'000'000));
      }
      break;
    case QuarnDownloadState::Kind::verifying:
      running("Verifying " + name + "\u2026");
      break;
    case QuarnDownloadState::Kind::unpacking:
      running("Unpacking " + name + "\u2026");
      break;
    case QuarnDownloadState::Kind::failed:
      quarnProgress_->hide();
      quarnStatusLabel_->setText("Download failed: " + qs(state.message), VexaUI::danger());
      // Undoes the disabling done when the download was started, so the user can try again.
      quarnDownloadBtn_->setButtonEnabled(true);
      break;
    case QuarnDownloadState::Kind::idle:
      return;
    case QuarnDownloadState::Kind::done:
      // Comes first because it also hides the bar and sets the button's state, which was disabled
      // for the length of the download.
      refreshDownloadState();
      speech_.manager.setActiveProvider("quarn");
      setStatus("Local voice installed.", VexaUI::success());
      return;
  }
  layOutQuarnCard();
}

// The voice lists.

QString VoiceConfigView::languageName(const QString& code) {
  static const std::pair<const char*, const char*> names[] = {
      {"en", "English"},  {"es", "Spanish"}, {"fr", "French"},     {"de", "German"},
      {"it", "Italian"},  {"ja", "Japanese"}, {"zh", "Chinese"},   {"ko", "Korean"},
      {"pt", "Portuguese"}, {"ru", "Russian"}, {"ar", "Arabic"},   {"hi", "Hindi"},
  };
  // Only the whole code is matched, in either case: "EN" gives "English", while an unlisted
  // "pt-br" is shown as "PT-BR".
  QString key = code.toLower();
  for (const auto& [known, title] : names)
    if (key == known) return title;
  return code.toUpper();
}

// Keeps the first occurrence of each value, so {"en", "es", "en"} gives {"en", "es"}. The search
// is linear for each value, which suits short lists and preserves the voices' order in the popups.
std::vector<std::string> VoiceConfigView::uniqueInOrder(const std::vector<std::string>& values) {
  std::vector<std::string> unique;
  for (const auto& value : values)
    if (std::find(unique.begin(), unique.end(), value) == unique.end()) unique.push_back(value);
  return unique;
}

// Fills the language popup, selects the language of the saved voice and then lets
// `populateQuarnGenders` fill the second popup to match. A saved voice that is not in the list
// falls back to the first language.
void VoiceConfigView::populateQuarnVoices(const json& config) {
  auto voices = speech_.localVoice.voices();
  std::vector<std::string> codes;
  for (const auto& voice : voices) codes.push_back(voice.lang);
  auto languages = uniqueInOrder(codes);

  quarnLangPopup_->clear();
  // The title is for display only; the raw code goes along as item data, and `findData` and
  // `selectedQuarnVoiceId` compare against that.
  for (const auto& code : languages) quarnLangPopup_->addItem(languageName(qs(code)), qs(code));

  // Lowered once here because `populateQuarnGenders` lowers only the voice ids and expects the
  // stored id in lower case already.
  std::string stored = lowered(stringAt(config, "quarn_voice").value_or(""));
  std::string language = languages.empty() ? "en" : languages.front();
  for (const auto& voice : voices)
    if (lowered(voice.id) == stored) {
      language = voice.lang;
      break;
    }
  // With no voices the language is "en" but the popup is empty, so the lookup gives -1 and nothing
  // is selected.
  if (int index = quarnLangPopup_->findData(qs(language)); index >= 0) quarnLangPopup_->setCurrentIndex(index);
  populateQuarnGenders(qs(language), stored);
}

// Offers only the genders that voices of `lang` have, each once. It selects the gender of
// `storedVoice` if that voice speaks `lang`, otherwise the first; `storedVoice` must be in lower
// case.
void VoiceConfigView::populateQuarnGenders(const QString& lang, const std::string& storedVoice) {
  std::vector<QuarnTTS::VoiceEntry> kept;
  for (auto& voice : speech_.localVoice.voices())
    if (qs(voice.lang) == lang) kept.push_back(voice);
  std::vector<std::string> values;
  for (const auto& voice : kept) values.push_back(voice.gender);

  quarnGenderPopup_->clear();
  for (const auto& gender : uniqueInOrder(values)) quarnGenderPopup_->addItem(capitalised(gender), qs(gender));

  for (const auto& voice : kept)
    if (lowered(voice.id) == storedVoice) {
      quarnGenderPopup_->setCurrentIndex(quarnGenderPopup_->findData(qs(voice.gender)));
      return;
    }
  if (quarnGenderPopup_->count() > 0) quarnGenderPopup_->setCurrentIndex(0);
}

// Turns the two popup choices back into a voice id: the first voice in list order with both that
// language and that gender. An empty popup yields an invalid variant, and then there is no id.
std::optional<std::string> VoiceConfigView::selectedQuarnVoiceId() const {
  QVariant lang = quarnLangPopup_->currentData();
  QVariant gender = quarnGenderPopup_->currentData();
  if (!lang.isValid() || !gender.isValid()) return std::nullopt;
  for (const auto& voice : speech_.localVoice.voices())
    if (qs(voice.lang) == lang.toString() && qs(voice.gender) == gender.toString()) return voice.id;
  return std::nullopt;
}

void VoiceConfigView::quarnLangChanged() {
  QVariant lang = quarnLangPopup_->currentData();
  if (!lang.isValid()) return;
  // The empty id matches no saved voice, so a new language starts at its first gender.
  populateQuarnGenders(lang.toString(), "");
  clearStatus();
}

// Nothing is stored here; the voice is worked out from the popups when it is used or tested.
void VoiceConfigView::quarnGenderChanged() { clearStatus(); }

void VoiceConfigView::populateCloudVoices(const std::string& providerId, const json& config) {
  voicePopup_->clear();
  std::vector<std::string> names;
  // An unregistered provider leaves the popup empty instead of being looked up.
  if (speech_.manager.isRegistered(providerId)) names = speech_.manager.provider(providerId)->voiceNames();
  for (const auto& name : names) voicePopup_->addItem(qs(name));
  std::string stored = stringAt(config, providerId + "_voice").value_or("");
  if (stored.empty()) return;
  for (size_t i = 0; i < names.size(); ++i)
    if (qs(names[i]).compare(qs(stored), Qt::CaseInsensitive) == 0) {
      // Items were added in the order of `names`, so an index into one is valid for the other.
      voicePopup_->setCurrentIndex(int(i));
      return;
    }
}

// The buttons.

void VoiceConfigView::downloadQuarnTapped() {
  // Disabled before the download starts so that a second tap cannot start another; a failed or
  // finished download settles the button again.
  quarnDownloadBtn_->setButtonEnabled(false);
  quarnProgress_->setValue(0);
  quarnProgress_->show();
  quarnStatusLabel_->setColour(VexaUI::textSecondary());
  // The callback only posts a copy of the state, and the job checks the view when it runs on the
  // main queue. A view closed during the download is therefore skipped.
  speech_.localVoice.startDownload([view = QPointer<VoiceConfigView>(this)](const QuarnDownloadState& state) {
    base::MainQueue::post([view, state] {
      if (view) view->handleDownloadState(state);
    });
  });
}

void VoiceConfigView::useQuarnTapped() {
  if (!speech_.localVoice.isInstalled()) {
    setStatus("Download the local voice first.", VexaUI::warning());
    return;
  }
  json changes = {{"tts_provider", "quarn"}};
  if (auto voice = selectedQuarnVoiceId()) changes["quarn_voice"] = *voice;
  // Saving comes before any switch: if it fails, the manager and `activeProviderId_` keep the
  // provider in use before.
  if (!saveChoice(changes)) return;
  speech_.manager.setActiveProvider("quarn");
  activeProviderId_ = "quarn";
  refreshInUse();
  setStatus("Using Quarn (local).", VexaUI::success());
}

// Speaks with the voice now chosen in the popups, saved or not, and writes nothing to the
// configuration.
void VoiceConfigView::testQuarnTapped() {
  Log::info(kTag, "\u25B6\uFE0E Quarn Test tapped");
  if (!speech_.localVoice.isInstalled()) {
    Log::info(kTag, "Quarn models not installed \u2014 aborting test");
    setStatus("Download the local voice first.", VexaUI::warning());
    return;
  }
  auto provider = speech_.manager.provider("quarn");
  if (!provider) {
    Log::error(kTag, "Quarn provider not registered in TTSManager");
    setStatus("Quarn provider not registered.", VexaUI::danger());
    return;
  }
  auto voice = selectedQuarnVoiceId();
  Log::info(kTag, "Quarn \u2192 provider=" + className(*provider) + " voice=" + voice.value_or("nil") +
                      " isConfigured=" + boolText(provider->isConfigured()));
  runTest("Quarn", provider, voice, quarnTestBtn_);
}

void VoiceConfigView::useCloudTapped() {
  int index = cloudSwitcher_->selectedIndex();
  // The switcher's index addresses both `cloudKeys_` and `cloudTitles_`, so the two lists must
  // stay in the same order.
  const auto& id = cloudKeys_[index];
  std::string key = keyText();
  if (key.empty()) {
    setStatus("Paste an API key first.", VexaUI::warning());
    return;
  }
  json changes = {{"tts_provider", id}, {id + "_api_key", key}};
  // Stored under the id plus "_voice", the key `populateCloudVoices` reads to restore the
  // selection. Without a voice the entry is left out of the changes.
  if (auto voice = cloudVoice(); voice && !voice->empty()) changes[id + "_voice"] = *voice;
  if (!saveChoice(changes)) return;
  speech_.manager.configure(id, key, true);
  activeProviderId_ = id;
  refreshInUse();
  setStatus("Using " + cloudTitles_[index] + ".", VexaUI::success());
}

void VoiceConfigView::testCloudTapped() {
  int index = cloudSwitcher_->selectedIndex();
  const auto& id = cloudKeys_[index];
  Log::info(kTag, "\u25B6\uFE0E Cloud Test tapped \u2014 selected=" + id);
  QString key = keyBox_->field()->text();
  if (key.isEmpty()) {
    Log::info(kTag, "Cloud key empty \u2014 aborting test");
    setStatus("Paste an API key first.", VexaUI::warning());
    return;
  }
  auto& manager = speech_.manager;
  // The provider gets the typed key before it is fetched and tested. Unlike `useCloudTapped`, this
  // neither saves the choice nor changes `activeProviderId_`.
  manager.configure(id, key.toStdString(), false);
  auto provider = manager.provider(id);
  if (!provider) {
    Log::error(kTag, "Cloud provider " + id + " not registered");
    setStatus(cloudTitles_[index] + " provider not registered.", VexaUI::danger());
    return;
  }
  auto voice = cloudVoice();
  // Logs the length of the key, not the key.
  Log::info(kTag, "Cloud \u2192 id=" + id + " provider=" + className(*provider) + " voice=" + voice.value_or("nil") +
                      " isConfigured=" + boolText(provider->isConfigured()) +
                      " keyLen=" + std::to_string(key.size()));
  runTest(cloudTitles_[index], provider, voice, cloudTestBtn_);
}

// The voice test.

void VoiceConfigView::runTest(const QString& label, std::shared_ptr<TTSProvider> provider,
                              const std::optional<std::string>& voice, VexaButton* button) {
  // This name is only for the log and the status line. The provider is given the original `voice`,
  // so an empty choice reaches it as empty.
  std::string reported = voice.value_or(provider->defaultVoice());
  // Copied out now because `provider` is moved into the job below.
  std::string providerId = provider->providerId();
  Log::info(kTag, "runTest: label=" + label.toStdString() + " providerId=" + providerId + " voice=" + reported);
  setStatus("Testing " + label + " (" + qs(reported) + ")\u2026", VexaUI::textSecondary());
  button->setButtonEnabled(false);
  visualizer_->start();

  // Speaking may take seconds, so it runs on the pool. The job shares ownership of the provider,
  // takes a copy of the clock, and holds the button and view only through guarded pointers, since
  // either may be destroyed meanwhile.
  base::postConcurrent(base::Priority::userInitiated, [provider = std::move(provider), providerId, label, reported,
                                                        voice, now = now_,
                                                        pressed = QPointer<VexaButton>(button),
                                                        view = QPointer<VoiceConfigView>(this)]() mutable {
    Log::info(kTag, "\u2192 calling " + providerId + ".speakSync (voice=" + reported + ")");
    auto started = now();
    auto error = provider->speak(kTestSentence, voice);
    // Seconds as a double, times 1000, cut to whole milliseconds: 1.2345 s is logged as 1234.
    auto milliseconds = int64_t(std::chrono::duration<double>(now() - started).count() * 1000);
    if (error)
      Log::error(kTag, "\u2717 " + providerId + ".speakSync failed after " + std::to_string(milliseconds) +
                           "ms: " + *error);
    else
      Log::info(kTag, "\u2713 " + providerId + ".speakSync returned after " + std::to_string(milliseconds) + "ms");
    // Returns to the main queue, where the widgets may be touched and the guarded pointers
    // checked.
    base::MainQueue::post([pressed = std::move(pressed), view = std::move(view), error, label] {
      // Tested apart from the view and before it, so that the early return below cannot leave a
      // surviving button disabled.
      if (pressed) pressed->setButtonEnabled(true);
      if (!view) return;
      view->stopVisualizer();
      if (error)
        view->setStatus("Failed \u2014 " + qs(*error), VexaUI::danger());
      else
        view->setStatus(label + " voice works.", VexaUI::success());
    });
  });
}

void VoiceConfigView::stopVisualizer() {
  if (visualizer_) visualizer_->stop();
}

}  // namespace vexa
