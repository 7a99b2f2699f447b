/*
 * Turns a text and its language code into the token pieces that generation reads. The checks run
 * first, then the normalised chunks are joined into one string, and that string is tokenised and
 * split. The splitter tries the whole text, then cuts at ever finer boundaries only where a part
 * is still too long, and tokenises each candidate afresh to measure it. Pieces come out in the
 * order of the text.
 */
#include "quarn-tts/ffi/prepare_text.h"

#include <string>

#include "base/utf8.h"
#include "quarn-tts/qtts.h"
#include "quarn-tts/tts/preprocess.h"

namespace qtts {
namespace {

// qttsTextTokens cuts these counts off by position without looking at the ids, so they must match
// what the tokenizer puts around a text.
constexpr size_t kLeadingTemplateIds = 3;
constexpr size_t kTrailingTemplateIds = 5;

// Where a text too long for one piece is cut, coarsest first.
enum class Boundary { Sentence, Clause, Word, Token };

bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiLetter(char c) { return isAsciiUpper(c) || (c >= 'a' && c <= 'z'); }

// Whether the text may be cut after byte i. The marks are ASCII, so a byte
// test never lands inside a longer UTF-8 sequence. Sentence ends follow the
// normaliser: a point after a lone capital is an initial.
bool cutsAfter(std::string_view t, size_t i, Boundary boundary) {
  const char c = t[i];
  const bool last = i + 1 == t.size();
  const char next = last ? '\0' : t[i + 1];
  switch (boundary) {
    case Boundary::Sentence:
      if (c != '.' && c != '!' && c != '?') return false;
      // The mark must end a word: the point in "3.5" is followed by a digit and cuts nothing.
      if (!last && next != ' ' && next != '"' && next != '\'') return false;
      // In "J. Smith" the J starts the text, so there is no cut; in "USA. Then" the A follows
      // another letter, so there is one.
      return !(i >= 1 && isAsciiUpper(t[i - 1]) && (i == 1 || !isAsciiLetter(t[i - 2])));
    case Boundary::Clause:
      // The space is required, so "1,000" stays whole.
      return (c == ',' || c == ';') && next == ' ';
    case Boundary::Word:
      return c == ' ';
    case Boundary::Token:
      return false;
  }
  return false;
}

std::string_view trimmedSpaces(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// The parts are views into text, which must outlive them.
std::vector<std::string_view> partsOf(std::string_view text, Boundary boundary) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  auto add = [&](size_t end) {
    std::string_view part = trimmedSpaces(text.substr(start, end - start));
    if (!part.empty()) parts.push_back(part);
    start = end;
  };
  for (size_t i = 0; i < text.size(); ++i)
    if (cutsAfter(text, i, boundary)) add(i + 1);
  // Takes what follows the last cut; when the text ends at a cut this is empty and dropped.
  add(text.size());
  return parts;
}

// Collects the pieces of one text, calling itself with the next finer boundary for a part that is
// too long. The limit must be at least 1, or the cut between tokens would never advance.
class Splitter {
 public:
  Splitter(const QttsBpeTokenizer& tokenizer, size_t maxTokens) : tokenizer_(tokenizer), max_(maxTokens) {}

  // tokens must be those of text: they are stored as they are when they fit, without another
  // tokenising.
  void add(std::string_view text, std::vector<uint32_t> tokens, Boundary boundary) {
    if (tokens.size() <= max_) {
      if (!tokens.empty()) pieces.push_back(std::move(tokens));
      return;
    }
    if (boundary == Boundary::Token) {
      // With a limit of 12, 30 tokens give pieces of 12, 12 and 6.
      for (size_t i = 0; i < tokens.size(); i += max_)
        pieces.emplace_back(tokens.begin() + i, tokens.begin() + std::min(tokens.size(), i + max_));
      return;
    }
    // Relies on the order of the enumerators. Token is the last one and returned above, so the
    // step never runs past it.
    const auto finer = static_cast<Boundary>(static_cast<int>(boundary) + 1);
    const std::vector<std::string_view> parts = partsOf(text, boundary);
    // This boundary cuts nothing, so the same text and tokens go on to the next one.
    if (parts.size() <= 1) return add(text, std::move(tokens), finer);
    // Neighbouring parts share a piece while its tokens fit.
    std::string current;
    std::vector<uint32_t> currentTokens;
    for (std::string_view part : parts) {
      std::string joined = current.empty() ? std::string(part) : current + " " + std::string(part);
      // The joined text is tokenised as a whole, because its tokens need not be those of its parts
      // put together.
      std::vector<uint32_t> joinedTokens = qttsTextTokens(tokenizer_, joined);
      if (joinedTokens.size() <= max_) {
        current = std::move(joined);
        currentTokens = std::move(joinedTokens);
        continue;
      }
      // Closed before the part is handled, so that the pieces of a finer cut land after it.
      if (!currentTokens.empty()) pieces.push_back(std::move(currentTokens));
      current.clear();
      currentTokens.clear();
      std::vector<uint32_t> partTokens = qttsTextTokens(tokenizer_, part);
      if (partTokens.size() <= max_) {
        current = std::string(part);
        currentTokens = std::move(partTokens);
      } else {
        // current stays empty here, so the part after this one starts a new piece and does not
        // join the last of the finer ones.
        add(part, std::move(partTokens), finer);
      }
    }
    if (!currentTokens.empty()) pieces.push_back(std::move(currentTokens));
  }

  std::vector<std::vector<uint32_t>> pieces;

 private:
  const QttsBpeTokenizer& tokenizer_;
  size_t max_;
};

}  // namespace

std::optional<uint32_t> qttsCodecLanguageId(std::string_view code) {
  struct Language {
    std::string_view code;
    uint32_t id;
  };
  static constexpr Language kLanguages[] = {{"en", 2050}, {"es", 2054}, {"fr", 2061}, {"de", 2053},
                                            {"zh", 2055}, {"ja", 2058}, {"ko", 2064}, {"ru", 2069}};
  for (const Language& l : kLanguages)
    if (l.code == code) return l.id;
  return std::nullopt;
}

std::vector<uint32_t> qttsTextTokens(const QttsBpeTokenizer& tokenizer, std::string_view text) {
  std::vector<uint32_t> ids = qttsBpeTokenize(tokenizer, text);
  // Eight ids or fewer are template alone. The test also keeps the two iterators below from
  // crossing; nine ids leave one token.
  if (ids.size() <= kLeadingTemplateIds + kTrailingTemplateIds) return {};
  return std::vector<uint32_t>(ids.begin() + kLeadingTemplateIds, ids.end() - kTrailingTemplateIds);
}

std::vector<std::vector<uint32_t>> qttsTextPieces(const QttsBpeTokenizer& tokenizer, std::string_view joined,
                                                  size_t maxTokens) {
  Splitter splitter(tokenizer, maxTokens == 0 ? 1 : maxTokens);
  splitter.add(joined, qttsTextTokens(tokenizer, joined), Boundary::Sentence);
  // pieces is a member, so without the move it would be copied.
  return std::move(splitter.pieces);
}

vexa::Expected<PreparedText, int32_t> qttsPrepareText(const QttsBpeTokenizer& tokenizer, std::string_view text,
                                                      std::string_view language, size_t maxTokens) {
  // The order of the checks decides the status when several things are wrong.
  if (!vexa::base::isValidUtf8(text) || !vexa::base::isValidUtf8(language)) return int32_t{QTTS_ERR_INVALID_UTF8};
  auto id = qttsCodecLanguageId(language);
  if (!id) return int32_t{QTTS_ERR_UNSUPPORTED_LANGUAGE};
  const std::vector<std::string> chunks = qttsNormalizeText(text);
  if (chunks.empty()) return int32_t{QTTS_ERR_NOTHING_TO_SPEAK};
  std::string joined;
  for (size_t i = 0; i < chunks.size(); ++i) joined += (i ? " " : "") + chunks[i];
  // Generation needs a token for its prompt; a text whose tokens were all
  // dropped has nothing to say either.
  PreparedText prepared{qttsTextPieces(tokenizer, joined, maxTokens), *id};
  if (prepared.pieces.empty()) return int32_t{QTTS_ERR_NOTHING_TO_SPEAK};
  return prepared;
}

}  // namespace qtts
