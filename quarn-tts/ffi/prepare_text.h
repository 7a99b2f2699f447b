#pragma once
// What every synthesis does with its text and language before generation:
// both checked, the text normalised, its chunks joined with single spaces
// and tokenised, and the template ids around the text removed.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "quarn-tts/tts/tokenizer.h"

namespace qtts {

struct PreparedText {
  std::vector<uint32_t> textTokens;  // never empty
  uint32_t languageId = 0;           // the language's codec id
};

// The codec id of a two-letter language code, nothing for any other text.
std::optional<uint32_t> qttsCodecLanguageId(std::string_view code);

// The C interface's status on failure: QTTS_ERR_INVALID_UTF8 for a text or
// code that is not UTF-8, QTTS_ERR_UNSUPPORTED_LANGUAGE, or
// QTTS_ERR_NOTHING_TO_SPEAK when nothing is left to say, in normalisation
// or between the template ids.
vexa::Expected<PreparedText, int32_t> qttsPrepareText(const QttsBpeTokenizer& tokenizer, std::string_view text,
                                                      std::string_view language);

}  // namespace qtts
