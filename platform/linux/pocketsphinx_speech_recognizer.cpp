/*
 * Turns an audio file into timed words. recognitionTask() starts a detached thread on which
 * recognise() pushes the file's samples through one Utterances object; that object ends an
 * utterance at a pause or at the length limit and gathers its words through spokenWord(). The
 * handler is called on that same thread, after reading has ended, with an error, if there is one,
 * as the last call. Calls into pocketsphinx go through the Sphinx table of function pointers,
 * which is filled once per process.
 */
#include "platform/linux/pocketsphinx_speech_recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "base/loaded_library.h"
#include "platform/audio_decoding.h"

namespace vexa::platform {
namespace {

// Both the rate asked of readAudioTrack() and the base of the utterance limit, which comes to 20 *
// 16000 = 320000 samples.
constexpr int kSampleRate = 16000;
constexpr int kFramesPerSecond = 100;
// A long stretch without a pause still ends an utterance now and then, so no
// search grows without bound.
constexpr size_t kLongestUtterance = 20 * kSampleRate;
constexpr const char* kErrorDomain = "Vexa.SpeechRecognition";

// These numbers reach the handler as the error's code, next to kErrorDomain.
enum ErrorCode { unreadableFile = 1, withoutSound = 2, decoderUnavailable = 3, decodingFailed = 4 };

// The decoder's library is opened on the first recognition, not with the
// program: it brings a BLAS whose start-up spins a thread per core, which
// would compete with every start of the server for a feature most runs never
// use.
struct Sphinx {
  // decltype takes only the function's type from the header, so the program itself holds no
  // link-time reference to the library.
  decltype(&::err_set_logfp) setLogFile = nullptr;
  decltype(&::cmd_ln_init) configInit = nullptr;
  decltype(&::cmd_ln_free_r) configFree = nullptr;
  decltype(&::ps_args) arguments = nullptr;
  decltype(&::ps_init) init = nullptr;
  decltype(&::ps_free) free = nullptr;
  decltype(&::ps_start_utt) startUtterance = nullptr;
  decltype(&::ps_end_utt) endUtterance = nullptr;
  decltype(&::ps_process_raw) processRaw = nullptr;
  decltype(&::ps_get_in_speech) inSpeech = nullptr;
  decltype(&::ps_seg_iter) segments = nullptr;
  decltype(&::ps_seg_next) nextSegment = nullptr;
  decltype(&::ps_seg_word) segmentWord = nullptr;
  decltype(&::ps_seg_frames) segmentFrames = nullptr;

  // Null when the library or one of its functions is missing.
  static const Sphinx* library() {
    // A function-local static is initialised once even when several recognitions start together. A
    // failed load is remembered too, and is not tried again in this process.
    static const std::optional<Sphinx> loaded = load();
    return loaded ? &*loaded : nullptr;
  }

 private:
  static std::optional<Sphinx> load() {
    LoadedLibrary lib("libpocketsphinx.so.3");
    Sphinx s;
    lib.bind(s.setLogFile, "err_set_logfp");
    lib.bind(s.configInit, "cmd_ln_init");
    lib.bind(s.configFree, "cmd_ln_free_r");
    lib.bind(s.arguments, "ps_args");
    lib.bind(s.init, "ps_init");
    lib.bind(s.free, "ps_free");
    lib.bind(s.startUtterance, "ps_start_utt");
    lib.bind(s.endUtterance, "ps_end_utt");
    lib.bind(s.processRaw, "ps_process_raw");
    lib.bind(s.inSpeech, "ps_get_in_speech");
    lib.bind(s.segments, "ps_seg_iter");
    lib.bind(s.nextSegment, "ps_seg_next");
    lib.bind(s.segmentWord, "ps_seg_word");
    lib.bind(s.segmentFrames, "ps_seg_frames");
    // One missing function gives up the whole table, so users of a non-null library() need not
    // test single pointers.
    if (!lib.complete()) return std::nullopt;
    // The library's own chatter would go to standard error.
    s.setLogFile(nullptr);
    return s;
  }
};

// unique_ptr calls its deleter only for a non-null pointer, and a config exists only after
// library() returned a table, so the dereference holds. The same goes for DecoderFree.
struct ConfigFree {
  void operator()(cmd_ln_t* c) const { Sphinx::library()->configFree(c); }
};
struct DecoderFree {
  void operator()(ps_decoder_t* d) const { Sphinx::library()->free(d); }
};

// One decoder, fed a file's samples in order; every ended utterance keeps
// its words until the file is done.
class Utterances {
 public:
  // Must succeed before any other method runs: it sets sphinx_ and leaves an utterance started,
  // which processRaw needs.
  bool open(const PocketsphinxModel& model) {
    sphinx_ = Sphinx::library();
    if (!sphinx_) return false;
    // The variadic list is made of name and value pairs ended by a null pointer, and takes plain C
    // strings, hence c_str() on the paths.
    config_.reset(sphinx_->configInit(nullptr, sphinx_->arguments(), TRUE, "-hmm", model.acousticModel.c_str(), "-lm",
                                      model.languageModel.c_str(), "-dict", model.dictionary.c_str(), "-logfn",
                                      "/dev/null", nullptr));
    if (!config_) return false;
    decoder_.reset(sphinx_->init(config_.get()));
    return decoder_ && sphinx_->startUtterance(decoder_.get()) >= 0;
  }

  // In short pieces, so that a pause is noticed where it falls.
  bool feed(std::span<const int16_t> samples) {
    // 5000 samples go in as pieces of 2048, 2048 and 904. A full piece lasts 128 ms, which is how
    // finely a pause can be placed.
    for (size_t at = 0; at < samples.size(); at += kPiece)
      if (!feedPiece(samples.subspan(at, std::min(kPiece, samples.size() - at)))) return false;
    return true;
  }

  // Ends the last utterance without starting another, so nothing may be fed afterwards.
  bool finish() {
    if (sphinx_->endUtterance(decoder_.get()) < 0) return false;
    collect();
    return true;
  }

  std::vector<SpeechRecognitionResult>& results() { return results_; }

 private:
  static constexpr size_t kPiece = 2048;

  // Cuts only at the change from speech to silence; leading silence leaves speaking_ false and
  // runs on to the length limit. That limit is checked after each piece, so with full pieces it
  // strikes at the 157th, at 321536 samples. False means the decoder failed, not that an utterance
  // ended.
  bool feedPiece(std::span<const int16_t> samples) {
    if (sphinx_->processRaw(decoder_.get(), samples.data(), samples.size(), FALSE, FALSE) < 0) return false;
    uttered_ += samples.size();
    bool inSpeech = sphinx_->inSpeech(decoder_.get()) != 0;
    if (inSpeech) speaking_ = true;
    if ((speaking_ && !inSpeech) || uttered_ >= kLongestUtterance) return cut();
    return true;
  }

  bool cut() {
    if (sphinx_->endUtterance(decoder_.get()) < 0) return false;
    // The words must be read between the end of this utterance and the start of the next, which
    // discards them. An utterance cut by length in pure silence has none to read.
    if (speaking_) collect();
    speaking_ = false;
    uttered_ = 0;
    return sphinx_->startUtterance(decoder_.get()) >= 0;
  }

  void collect() {
    SpeechRecognitionResult result;
    result.isFinal = true;
    for (ps_seg_t* seg = sphinx_->segments(decoder_.get()); seg; seg = sphinx_->nextSegment(seg)) {
      auto word = spokenWord(sphinx_->segmentWord(seg));
      if (!word) continue;
      int startFrame = 0, endFrame = 0;
      sphinx_->segmentFrames(seg, &startFrame, &endFrame);
      // The end frame is inclusive, hence the + 1: frames 50 to 74 give a start of 0.5 s and a
      // duration of 0.25 s.
      result.segments.push_back({static_cast<double>(startFrame) / kFramesPerSecond,
                                 static_cast<double>(endFrame - startFrame + 1) / kFramesPerSecond, std::move(*word)});
    }
    // An utterance of nothing but fillers leaves no result.
    if (!result.segments.empty()) results_.push_back(std::move(result));
  }

  const Sphinx* sphinx_ = nullptr;
  std::unique_ptr<cmd_ln_t, ConfigFree> config_;
  // Declared after config_, so the decoder is freed before its configuration.
  std::unique_ptr<ps_decoder_t, DecoderFree> decoder_;
  std::vector<SpeechRecognitionResult> results_;
  size_t uttered_ = 0;  // samples since the utterance began
  bool speaking_ = false;
};

SpeechRecognitionError failure(ErrorCode code, std::string description) {
  return {kErrorDomain, code, std::move(description)};
}

// The finals are handed over once the whole file is decoded: a listener that
// settles a while after each final must not settle while a long file is
// still being decoded.
void recognise(const PocketsphinxModel& model, const std::filesystem::path& file,
               const SpeechRecognitionHandler& handler) {
  Utterances utterances;
  bool opened = false;
  std::optional<SpeechRecognitionError> error;
  auto read = readAudioTrack(file, kSampleRate, [&](std::span<const int16_t> samples) {
    // The callback returns nothing and so cannot stop the reading; after the first error the
    // remaining samples are skipped.
    if (error) return;
    // The model is loaded only when the first samples arrive, so a file that cannot be read costs
    // no decoder start.
    if (!opened && !(opened = utterances.open(model))) {
      error = failure(decoderUnavailable, "the speech decoder could not start");
      return;
    }
    if (!utterances.feed(samples)) error = failure(decodingFailed, "the speech decoder failed");
  });
  if (!read) {
    const auto& e = read.error();
    handler(std::nullopt, e.kind == AudioTrackError::noSound
                              ? failure(withoutSound, "The file has no sound to recognize")
                              : failure(unreadableFile, "The file could not be read: " + e.description));
    return;
  }
  if (!error && !utterances.finish()) error = failure(decodingFailed, "the speech decoder failed");
  auto& results = utterances.results();
  // A file without recognised words still gives the listener one final, an empty one.
  if (results.empty() && !error) results.push_back({{}, true});
  // Utterances completed before a decoder failure are still delivered, ahead of the error.
  for (const auto& result : results) handler(result, std::nullopt);
  if (error) handler(std::nullopt, error);
}

class PocketsphinxLocaleRecognizer : public LocaleSpeechRecognizer {
 public:
  explicit PocketsphinxLocaleRecognizer(PocketsphinxModel model) : model_(std::move(model)) {}

  bool isAvailable() override { return model_.present(); }
  bool supportsOnDeviceRecognition() override { return true; }
  void recognitionTask(const SpeechURLRecognitionRequest& request, SpeechRecognitionHandler handler) override {
    // The thread may outlive both the recognizer and the request, so it owns copies of the model
    // and the path, and the handler itself.
    std::thread([model = model_, file = request.url, handler = std::move(handler)] {
      recognise(model, file, handler);
    }).detach();
  }

 private:
  PocketsphinxModel model_;
};

}  // namespace

PocketsphinxModel PocketsphinxModel::usEnglish() {
  std::filesystem::path root = std::filesystem::path(VEXA_POCKETSPHINX_MODEL_DIR) / "en-us";
  return {root / "en-us", root / "en-us.lm.bin", root / "cmudict-en-us.dict"};
}

bool PocketsphinxModel::present() const {
  // With an error code, a missing path simply counts as absent instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory(acousticModel, ec) && std::filesystem::is_regular_file(languageModel, ec) &&
         std::filesystem::is_regular_file(dictionary, ec);
}

std::shared_ptr<LocaleSpeechRecognizer> PocketsphinxSpeechRecognizer::recognizer(std::string_view locale) {
  if (locale != "en-US") return nullptr;
  auto model = PocketsphinxModel::usEnglish();
  // Only the enclosing folder is checked here; with some model files missing, the caller gets a
  // recognizer whose isAvailable() is false.
  if (!std::filesystem::exists(model.acousticModel.parent_path())) return nullptr;
  return std::make_shared<PocketsphinxLocaleRecognizer>(std::move(model));
}

std::optional<std::string> spokenWord(std::string_view word) {
  if (word.empty()) return std::nullopt;
  bool filler = (word.front() == '<' && word.back() == '>') || (word.front() == '[' && word.back() == ']') ||
                (word.starts_with("++") && word.ends_with("++"));
  if (filler) return std::nullopt;
  if (word.back() == ')') {
    auto open = word.rfind('(');
    // Strips only a number in parentheses that follows some text. In "read(2)" open is 4 and 4 + 2
    // < 7, so "read" remains; "a()" fails with 1 + 2 < 3, and "(2)" fails because open is 0.
    if (open != std::string_view::npos && open > 0 && open + 2 < word.size() &&
        word.substr(open + 1, word.size() - open - 2).find_first_not_of("0123456789") == std::string_view::npos)
      word = word.substr(0, open);
  }
  return std::string(word);
}

}  // namespace vexa::platform
