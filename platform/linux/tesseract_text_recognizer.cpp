#include "platform/linux/tesseract_text_recognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace vexa::platform {
namespace {

// Enough for the threads that recognise at once (the video reader runs one
// per core); more are closed on return.
size_t maxIdleEngines() {
  static const size_t count = std::max<size_t>(4, std::thread::hardware_concurrency());
  return count;
}

// The OpenMP setting below is each thread's own: a thread that never made it
// would still start teams of spinning helpers.
void oneThreadPerRecognition() {
#ifdef _OPENMP
  thread_local bool done = [] {
    omp_set_max_active_levels(0);
    return true;
  }();
  (void)done;
#endif
}

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

void quietLeptonica() {
  // Leptonica writes every unreadable image to stderr; the caller logs it once.
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

}  // namespace

TesseractTextRecognizer::TesseractTextRecognizer() {
  quietLeptonica();
#ifdef _OPENMP
  // A recognition is one thread's work. Tesseract's teams of four spin while
  // they wait for each other, and on a busy machine one screen took seconds
  // instead of a fraction of one; nothing else in the process uses OpenMP.
  omp_set_max_active_levels(0);
#endif
}

TesseractTextRecognizer::~TesseractTextRecognizer() {
  for (auto& engine : idle_) engine->End();
}

std::unique_ptr<tesseract::TessBaseAPI> TesseractTextRecognizer::acquire(std::string& failure) {
  {
    std::lock_guard hold(lock_);
    if (!idle_.empty()) {
      auto engine = std::move(idle_.back());
      idle_.pop_back();
      return engine;
    }
  }
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  // The word lists bend what is read toward English words; a screen holds
  // names, paths and codes that must come back as drawn.
  std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
  std::vector<std::string> values = {"0", "0"};
  if (engine->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
    failure = "could not load the English recognition model";
    return nullptr;
  }
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  return engine;
}

void TesseractTextRecognizer::release(std::unique_ptr<tesseract::TessBaseAPI> engine) {
  engine->Clear();
  std::lock_guard hold(lock_);
  if (idle_.size() < maxIdleEngines()) idle_.push_back(std::move(engine));
  else engine->End();
}

TextRecognition TesseractTextRecognizer::recognize(std::string_view imageBytes) {
  TextRecognition result;
  std::unique_ptr<Pix, PixDeleter> pix(
      pixReadMem(reinterpret_cast<const l_uint8*>(imageBytes.data()), imageBytes.size()));
  if (!pix) {
    result.outcome = TextRecognition::Outcome::undecodable;
    return result;
  }
  result.width = pixGetWidth(pix.get());
  result.height = pixGetHeight(pix.get());

  std::string failure;
  oneThreadPerRecognition();
  auto engine = acquire(failure);
  if (!engine) {
    result.outcome = TextRecognition::Outcome::failed;
    result.failure = failure;
    return result;
  }
  engine->SetImage(pix.get());
  if (engine->Recognize(nullptr) != 0) {
    result.outcome = TextRecognition::Outcome::failed;
    result.failure = "the recogniser could not read the image";
    release(std::move(engine));
    return result;
  }
  // Word by word, a line begun at each line's first word: a click aims at a
  // phrase's own words, not at the middle of the line around them.
  std::unique_ptr<tesseract::ResultIterator> words(engine->GetIterator());
  constexpr auto lineLevel = tesseract::RIL_TEXTLINE;
  constexpr auto wordLevel = tesseract::RIL_WORD;
  auto boxAt = [&](tesseract::PageIteratorLevel level) {
    int left = 0, top = 0, right = 0, bottom = 0;
    words->BoundingBox(level, &left, &top, &right, &bottom);
    return PixelBox{left, top, right - left, bottom - top};
  };
  result.lines.emplace();
  if (words && !words->Empty(wordLevel)) {
    do {
      if (result.lines->empty() || words->IsAtBeginningOf(lineLevel)) {
        RecognizedLine line;
        if (std::unique_ptr<char[]> text{words->GetUTF8Text(lineLevel)}) {
          std::string candidate = text.get();
          // The API ends every line with a line break of its own, and the last
          // line of a paragraph with one more.
          while (!candidate.empty() && candidate.back() == '\n') candidate.pop_back();
          line.text = std::move(candidate);
        }
        line.confidence = words->Confidence(lineLevel) / 100.0f;
        line.box = boxAt(lineLevel);
        result.lines->push_back(std::move(line));
      }
      if (std::unique_ptr<char[]> text{words->GetUTF8Text(wordLevel)})
        result.lines->back().words.push_back(RecognizedWord{text.get(), boxAt(wordLevel)});
    } while (words->Next(wordLevel));
  }
  words.reset();
  release(std::move(engine));
  return result;
}

}  // namespace vexa::platform
