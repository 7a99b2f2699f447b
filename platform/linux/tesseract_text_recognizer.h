#pragma once
// Tesseract 5 at text-line level, LSTM engine, dictionaries off, on an image
// that Leptonica decodes from memory. Initialised engines are kept for reuse,
// so a call pays Tesseract's start-up only when every engine is busy.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/text_recognizer.h"

namespace tesseract {
class TessBaseAPI;
}

namespace vexa::platform {

class TesseractTextRecognizer : public TextRecognizer {
 public:
  TesseractTextRecognizer();
  ~TesseractTextRecognizer() override;

  TextRecognition recognize(std::string_view imageBytes) override;

 private:
  std::unique_ptr<tesseract::TessBaseAPI> acquire(std::string& failure);
  void release(std::unique_ptr<tesseract::TessBaseAPI> engine);

  std::mutex lock_;
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle_;  // guarded by lock_
};

}  // namespace vexa::platform
