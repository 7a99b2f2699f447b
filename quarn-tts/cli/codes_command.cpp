/*
 * Turns a text into codec frames and prints their codes as numbers. The seed is parsed first, so a
 * malformed one is refused before any model is loaded; the text is then prepared with the model's
 * tokenizer and each prepared piece is generated in turn. The first failure ends the command, and
 * lines already written for earlier pieces stay written.
 */
#include "quarn-tts/cli/codes_command.h"

#include <charconv>

#include "quarn-tts/cli/cli_talker.h"
#include "quarn-tts/ffi/prepare_text.h"
#include "quarn-tts/qtts.h"
#include "quarn-tts/tts/generate.h"

namespace qtts {
namespace {

const char* statusText(int32_t status) {
  switch (status) {
    case QTTS_ERR_INVALID_UTF8:
      return "the text or the language is not UTF-8";
    case QTTS_ERR_UNSUPPORTED_LANGUAGE:
      return "unsupported language";
    default:
      return "nothing to speak";
  }
}

}  // namespace

int codesCommand(const std::string& talkerFile, const std::string& language, const std::string& seedText,
                 const std::string& text, std::ostream& out, std::ostream& err) {
  uint64_t seed = 0;
  const char* end = seedText.data() + seedText.size();
  auto [at, ec] = std::from_chars(seedText.data(), end, seed);
  // from_chars stops at the first character it cannot use, so the end check refuses trailing text:
  // "12x" gives 12 but leaves at on the x. An empty text, a minus sign or a value beyond 64 bits
  // sets ec.
  if (ec != std::errc() || at != end) {
    err << "seed must be a whole number from 0 to 18446744073709551615: " << seedText << '\n';
    return 2;
  }
  auto loaded = cliLoadTalker(talkerFile, 0, err);
  if (!loaded) return 1;
  const LoadedTalker* model = &loaded->model;
  auto prepared = qttsPrepareText(model->tokenizer, text, language);
  if (!prepared) {
    err << statusText(prepared.error()) << '\n';
    return 1;
  }
  for (const auto& piece : prepared->pieces) {
    // Seed 0 passes false for the flag in front of it, and other seeds pass true. The pieces all
    // get the same seed.
    auto result = qttsGenerateCodes(piece, prepared->languageId, seed != 0, seed, model->talkerConfig,
                                    model->predictorConfig, *loaded->context, model->talker, model->predictor);
    if (!result) {
      err << result.error() << '\n';
      return 1;
    }
    for (const CodecFrame& frame : result->frames) {
      for (size_t j = 0; j < frame.size(); ++j) out << (j ? " " : "") << frame[j];
      out << '\n';
    }
  }
  return 0;
}

}  // namespace qtts
