#pragma once
// What every synthesis does with its text and language before generation:
// both checked, the text normalised, its chunks joined with single spaces
// and tokenised, and the template ids around the text removed.
//
// Generation reads one text token per step and ends after 800 steps, so a
// text longer than kPieceTextTokens is cut into pieces of at most that
// many tokens, at sentence ends where it can, then at clause marks, then
// between words, and as a last resort inside a word; each piece is
// generated on its own. A text of at most kPieceTextTokens is one piece:
// its tokens as the whole text gives them.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "quarn-tts/tts/tokenizer.h"

namespace qtts {

// Well inside the 800 steps: a piece has four steps per token to be spoken.
inline constexpr size_t kPieceTextTokens = 200;

struct PreparedText {
  std::vector<std::vector<uint32_t>> pieces;  // in order; none empty, at least one
  uint32_t languageId = 0;                    // the language's codec id
};

// The codec id of a two-letter language code, nothing for any other text.
std::optional<uint32_t> qttsCodecLanguageId(std::string_view code);

// The tokens of `text` between the template ids; none when the tokenizer
// gives nothing else.
std::vector<uint32_t> qttsTextTokens(const QttsBpeTokenizer& tokenizer, std::string_view text);

// The pieces of an already joined text, each at most `maxTokens` tokens.
std::vector<std::vector<uint32_t>> qttsTextPieces(const QttsBpeTokenizer& tokenizer, std::string_view joined,
                                                  size_t maxTokens);

// The C interface's status on failure: QTTS_ERR_INVALID_UTF8 for a text or
// code that is not UTF-8, QTTS_ERR_UNSUPPORTED_LANGUAGE, or
// QTTS_ERR_NOTHING_TO_SPEAK when nothing is left to say, in normalisation
// or between the template ids.
vexa::Expected<PreparedText, int32_t> qttsPrepareText(const QttsBpeTokenizer& tokenizer, std::string_view text,
                                                      std::string_view language,
                                                      size_t maxTokens = kPieceTextTokens);

}  // namespace qtts
