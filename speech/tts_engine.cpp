/*
 * Turns text into a WAV clip with espeak-ng and plays it while the caller waits. speakSync picks a
 * voice, has clipOf gather the samples that espeak-ng hands to a callback, then starts a player
 * and waits on a semaphore, which the end of the clip or stop signals. Three locks divide the
 * work: speakLock_ queues the calls, espeakLock() guards the synthesizer, and stateLock_ guards
 * what stop and isSpeaking touch.
 */
#include "speech/tts_engine.h"

#include <espeak-ng/speak_lib.h>
#include <execinfo.h>

#include <cstdlib>

#include "base/log.h"
#include "base/text.h"
#include "platform/platform.h"
#include "speech/wav_data.h"

namespace vexa {
namespace {

constexpr const char* kTag = "tts-system";
constexpr int kStackLines = 10;

// espeak-ng keeps one synthesizer for the whole process.
std::mutex& espeakLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Where the synthesis under way collects its samples.
std::string* collected = nullptr;  // guarded by espeakLock()

int synthCallback(short* samples, int count, espeak_EVENT*) {
  if (collected && samples && count > 0)
    collected->append(reinterpret_cast<const char*>(samples), static_cast<size_t>(count) * sizeof(short));
  return 0;
}

// The sample rate, or 0 when espeak-ng cannot start (no voice data).
int espeakSampleRate() {
  // Starting is tried once per process; a failure is remembered as 0 and not retried. Callers hold
  // espeakLock().
  static const int rate = [] {
    int got = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (got <= 0) {
      Log::error(kTag, "espeak-ng did not start");
      return 0;
    }
    espeak_SetSynthCallback(synthCallback);
    return got;
  }();
  return rate;
}

std::vector<const espeak_VOICE*> systemVoices() {
  std::vector<const espeak_VOICE*> voices;
  if (espeakSampleRate() == 0) return voices;
  for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) voices.push_back(*v);
  return voices;
}

}  // namespace

TTSEngine& TTSEngine::shared() {
  static auto* instance = new TTSEngine();
  return *instance;
}

TTSEngine::TTSEngine(std::shared_ptr<platform::AudioOutput> output, std::chrono::milliseconds deadline)
    : output_(std::move(output)), deadline_(deadline) {}

std::vector<std::string> TTSEngine::voiceNames() const {
  std::lock_guard lock(espeakLock());
  std::vector<std::string> names;
  for (const auto* voice : systemVoices())
    if (voice->name && *voice->name) names.emplace_back(voice->name);
  return names;
}

std::string TTSEngine::currentVoice() {
  std::lock_guard lock(speakLock_);
  return voice_;
}

void TTSEngine::logCall(const std::optional<std::string>& voice) {
  Log::info(kTag, "\u26A0\uFE0E espeak-ng speakSync invoked (voice=" + voice.value_or("nil") +
                      ") \u2014 if this is from Settings Test, something is wrong");
  void* frames[kStackLines];
  int count = ::backtrace(frames, kStackLines);
  // backtrace_symbols returns one block that holds both the array and its strings, so a single
  // free covers it all; it is null when memory runs out.
  char** symbols = ::backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) Log::info(kTag, std::string("  ") + (symbols ? symbols[i] : "?"));
  std::free(symbols);
}

// The caller holds speakLock_, which guards voice_. Both sides are lower-cased and the first match
// in espeak-ng's order wins, so "AFRIK" finds a name that contains "Afrik".
void TTSEngine::chooseVoice(const std::string& voice) {
  std::string wanted = base::unicodeLower(voice);
  std::lock_guard lock(espeakLock());
  for (const auto* candidate : systemVoices()) {
    std::string name = candidate->name ? candidate->name : "";
    if (base::unicodeLower(name).find(wanted) != std::string::npos) {
      voice_ = name;
      return;
    }
  }
}

// The whole text as a 16-bit WAV clip in the current voice; nothing when
// espeak-ng cannot speak it.
std::optional<std::string> TTSEngine::clipOf(const std::string& text) {
  std::lock_guard lock(espeakLock());
  int rate = espeakSampleRate();
  if (rate == 0) return std::nullopt;
  // Set on every call, since another engine in this process may have left the shared synthesizer
  // on a different voice.
  if (espeak_SetVoiceByName(voice_.empty() ? "en" : voice_.c_str()) != EE_OK) return std::nullopt;
  std::string samples;
  collected = &samples;
  espeak_ERROR result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                                     nullptr);
  if (result == EE_OK) result = espeak_Synchronize();
  // Cleared before any return, because samples is a local and the callback must not keep a pointer
  // to it.
  collected = nullptr;
  if (result != EE_OK) return std::nullopt;
  return wavData(samples, {1, 1, static_cast<uint32_t>(rate), 16});
}

std::optional<std::string> TTSEngine::speakSync(const std::string& text, const std::optional<std::string>& voice) {
  // Logged before speakLock_ is taken, so a call that has to queue shows up at once.
  logCall(voice);
  std::lock_guard call(speakLock_);
  if (voice) chooseVoice(*voice);

  auto clip = clipOf(text);
  if (!clip) return "failed to start speaking";
  auto output = output_ ? output_ : platform::get<platform::AudioOutput>();
  auto player = output->makePlayer(*clip);
  if (!player) return "failed to start speaking";
  // This call's own semaphore: a later call can neither end nor clear it.
  auto ended = std::make_shared<base::Semaphore>(0);
  {
    std::lock_guard lock(stateLock_);
    // Stored before play, so that a clip that ends at once finds its player here and clears it;
    // stored afterwards, a finished player would leave isSpeaking true. The lock is released
    // before play because the end callback takes it.
    player_ = *player;
    speakSemaphore_ = ended;
  }
  (*player)->play([this, ended, played = player->get()] {
    {
      std::lock_guard lock(stateLock_);
      if (player_.get() == played) player_.reset();
    }
    ended->signal();
  });

  // The clock starts here: time spent queuing or synthesising is not counted.
  bool finished = ended->wait(deadline_);
  {
    std::lock_guard lock(stateLock_);
    speakSemaphore_.reset();
    if (player_ == *player) player_.reset();
  }
  if (!finished) {
    (*player)->stop();
    return "speech timed out";
  }
  return std::nullopt;
}

void TTSEngine::stop() {
  std::shared_ptr<platform::AudioPlayer> player;
  std::shared_ptr<base::Semaphore> waiting;
  {
    std::lock_guard lock(stateLock_);
    player = std::move(player_);
    waiting = speakSemaphore_;
  }
  // Called after the lock is released, since a player's end callback takes stateLock_. The
  // semaphore is signalled directly, so the waiting call does not depend on that callback.
  if (player) player->stop();
  if (waiting) waiting->signal();
}

bool TTSEngine::isSpeaking() const {
  std::lock_guard lock(stateLock_);
  return player_ != nullptr;
}

}  // namespace vexa
