/*
 * Rewrites raw text into English words and cuts it into pieces for speech. The text passes through
 * four stages in a fixed order: white space is cleaned, numbers are spelled, abbreviations are
 * expanded, and the result is chunked. Most stages first split the text into characters that are
 * views of its bytes, so malformed UTF-8 travels through untouched and byte offsets can be
 * recovered later. Chunking comes last because spelling and expansion change the length that the
 * limit applies to.
 */
#include "quarn-tts/tts/preprocess.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <optional>

namespace qtts {
namespace {

// One character of the text: its code point (-1 for a byte run that is not
// UTF-8, which is carried through as it is) and its bytes.
struct Char {
  UChar32 cp;
  std::string_view bytes;
};

// The views point into `text`, which must outlive the result. Put together in order, they give
// back exactly its bytes.
std::vector<Char> characters(std::string_view text) {
  std::vector<Char> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  const size_t length = text.size();
  while (i < length) {
    size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back({c, text.substr(start, i - start)});
  }
  return out;
}

// ASCII digits alone count, since spellNumbers narrows them to char and parseU64 reads them as
// bytes.
bool isDigit(UChar32 c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiUpper(UChar32 c) { return c >= 'A' && c <= 'Z'; }
UChar32 asciiLowerOf(UChar32 c) { return isAsciiUpper(c) ? c + ('a' - 'A') : c; }
// The sign test keeps the -1 of malformed bytes away from the ICU lookup.
bool isWhiteSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

constexpr std::array<std::string_view, 10> kUnits = {"",     "one", "two",   "three", "four",
                                                     "five", "six", "seven", "eight", "nine"};
constexpr std::array<std::string_view, 10> kTeens = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                     "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The first two entries stay empty because values below 20 are read from kUnits and kTeens.
constexpr std::array<std::string_view, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                                    "fifty", "sixty", "seventy", "eighty", "ninety"};
// Digits after a decimal point are read one by one, so zero needs a word here, where kUnits leaves
// it empty.
constexpr std::array<std::string_view, 10> kDigitWords = {"zero", "one", "two",   "three", "four",
                                                          "five", "six", "seven", "eight", "nine"};

// The text is matched byte for byte, so case counts: "approx." is expanded and "Approx." is not.
struct Abbreviation {
  std::string_view text;
  std::string_view replacement;
};

// Rewritten one row at a time, in this order.
constexpr std::array<Abbreviation, 18> kAbbreviations = {{
    {"Mr.", "Mister"},
    {"Mrs.", "Missus"},
    {"Ms.", "Miss"},
    {"Dr.", "Doctor"},
    {"Prof.", "Professor"},
    {"Sr.", "Senior"},
    {"Jr.", "Junior"},
    {"St.", "Saint"},
    {"vs.", "versus"},
    {"etc.", "etcetera"},
    {"approx.", "approximately"},
    {"dept.", "department"},
    {"govt.", "government"},
    {"inc.", "incorporated"},
    {"corp.", "corporation"},
    {"ltd.", "limited"},
    {"i.e.", "that is"},
    {"e.g.", "for example"},
}};

// Gives nothing for an empty run, for a value above 2^64 - 1, or when a character is left over
// after the number.
std::optional<uint64_t> parseU64(std::string_view digits) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

void appendPart(std::string& out, std::string_view part) {
  if (!out.empty()) out += ' ';
  out += part;
}

// Peels off one scale at a time from the largest down. For 2500000000000 the trillion count is 2,
// the rest is 500000000000, and that gives "five hundred billion" with nothing left.
std::string cardinal(uint64_t value) {
  if (value == 0) return "zero";
  constexpr uint64_t kTrillion = 1'000'000'000'000ULL;
  std::string out;
  uint64_t rest = value;
  if (rest >= kTrillion) {
    // From 10^15 on the trillion count has four digits or more, which the
    // three-digit reading cannot say; it is read as a number of its own.
    uint64_t count = rest / kTrillion;
    // The recursion goes one level deep at most: the largest 64-bit value has a trillion count of
    // 18446744, which is far below a trillion itself.
    appendPart(out, (count < 1000 ? qttsWordsUnder1000(static_cast<uint32_t>(count)) : cardinal(count)) + " trillion");
    rest %= kTrillion;
  }
  struct Scale {
    uint64_t size;
    std::string_view word;
  };
  for (auto [size, word] : {Scale{1'000'000'000ULL, "billion"}, Scale{1'000'000ULL, "million"},
                            Scale{1'000ULL, "thousand"}}) {
    // The rest is below a thousand times `size` at each turn, so the quotient fits the three-digit
    // reading.
    if (rest >= size) {
      appendPart(out, qttsWordsUnder1000(static_cast<uint32_t>(rest / size)) + " " + std::string(word));
      rest %= size;
    }
  }
  if (rest > 0) appendPart(out, qttsWordsUnder1000(static_cast<uint32_t>(rest)));
  return out;
}

// Changes the last word of the cardinal alone: 21 is "twenty one" and becomes "twenty first",
// while 20 ends in y and becomes "twentieth". Digits too long to read keep their form and gain
// "th".
std::string ordinal(std::string_view digits) {
  auto value = parseU64(digits);
  if (!value) return std::string(digits) + "th";
  if (*value == 0) return "zeroth";
  std::string words = cardinal(*value);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEnds = {{
      {"one", "first"},
      {"two", "second"},
      {"three", "third"},
      {"five", "fifth"},
      {"eight", "eighth"},
      {"nine", "ninth"},
      {"twelve", "twelfth"},
  }};
  for (auto [end, replacement] : kEnds) {
    if (words.ends_with(end)) return words.substr(0, words.size() - end.size()) + std::string(replacement);
  }
  if (words.ends_with('y')) return words.substr(0, words.size() - 1) + "ieth";
  return words + "th";
}

std::string cleanWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Starting as if after a space drops leading blanks.
  bool lastWasSpace = true;
  for (const Char& ch : characters(text)) {
    UChar32 c = ch.cp;
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!lastWasSpace) out += ' ';
      lastWasSpace = true;
    } else if ((c >= 0 && c < 0x20) || (c >= 0x7f && c <= 0x9f)) {
      // A dropped control character leaves lastWasSpace as it was, so blanks on both sides of it
      // still merge into one space.
      continue;
    } else {
      out += ch.bytes;
      lastWasSpace = false;
    }
  }
  // Runs are already merged, so there is at most one trailing space to remove.
  if (out.ends_with(' ')) out.pop_back();
  return out;
}

std::string spellNumbers(std::string_view text) {
  const std::vector<Char> chars = characters(text);
  const size_t n = chars.size();
  // Reading past the end gives -1, which matches no test below, so the lookaheads need no bounds
  // checks of their own.
  auto at = [&](size_t i) -> UChar32 { return i < n ? chars[i].cp : -1; };
  std::string out;
  out.reserve(text.size() * 2);
  size_t p = 0;
  while (p < n) {
    bool currency = false;
    if (at(p) == '$') {
      currency = true;
      ++p;
    }
    // A minus counts only when a digit follows directly, so "a - b" keeps its dash, but
    // "1990-2000" reads its second number as negative.
    bool minus = at(p) == '-' && isDigit(at(p + 1));
    if (!isDigit(at(p)) && !minus) {
      // The dollar sign was already skipped, so it is put back when no number follows. The bounds
      // check covers a text that ends in "$".
      if (currency) out += '$';
      if (p < n) out += chars[p].bytes;
      ++p;
      continue;
    }
    if (minus) ++p;
    std::string digits;
    while (isDigit(at(p))) digits += static_cast<char>(chars[p++].cp);
    if (minus) out += "negative ";
    // A point is a decimal point only before a digit; in "3." it stays as the end of the sentence.
    if (at(p) == '.' && isDigit(at(p + 1))) {
      ++p;
      out += qttsNumberToWords(digits);
      out += " point";
      while (isDigit(at(p))) {
        out += ' ';
        out += kDigitWords[chars[p++].cp - '0'];
      }
      bool percent = at(p) == '%';
      if (percent) ++p;
      // The percent sign is consumed either way, but currency wins: "$2.5%" becomes "two point
      // five dollars".
      if (currency) {
        out += " dollars";
      } else if (percent) {
        out += " percent";
      }
      continue;
    }
    bool percent = at(p) == '%';
    if (percent) ++p;
    bool isOrdinal = false;
    // The suffix must be exactly two letters long, so "3rd" is an ordinal while "3rds" and "5thly"
    // are plain numbers followed by letters.
    if (isAsciiLetter(at(p)) && isAsciiLetter(at(p + 1)) && !isAsciiLetter(at(p + 2))) {
      std::string suffix{static_cast<char>(asciiLowerOf(at(p))), static_cast<char>(asciiLowerOf(at(p + 1)))};
      if (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") {
        isOrdinal = true;
        p += 2;
      }
    }
    out += isOrdinal ? ordinal(digits) : qttsNumberToWords(digits);
    if (currency) {
      out += digits == "1" ? " dollar" : " dollars";
    } else if (percent) {
      out += " percent";
    }
  }
  return out;
}

std::string expandAbbreviations(std::string text) {
  for (const auto& [from, to] : kAbbreviations) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
      // A match may not start inside a word, so "HMr." stays. Numbers are spelled before this
      // stage, so in "1Mr." the row follows the letter e of "one" and stays too.
      bool afterLetter = i > 0 && isAsciiLetter(static_cast<unsigned char>(text[i - 1]));
      if (!afterLetter && std::string_view(text).substr(i).starts_with(from)) {
        out += to;
        i += from.size();
      } else {
        // Byte by byte is character by character here: every row begins with
        // an ASCII byte, which never occurs inside a longer character.
        out += text[i++];
      }
    }
    text = std::move(out);
  }
  return text;
}

// Returns a view into `piece`, with Unicode white space removed at both ends, or an empty view
// when nothing else is there.
std::string_view trimmedWhiteSpace(std::string_view piece) {
  std::vector<Char> chars = characters(piece);
  size_t begin = 0;
  size_t end = chars.size();
  while (begin < end && isWhiteSpace(chars[begin].cp)) ++begin;
  while (end > begin && isWhiteSpace(chars[end - 1].cp)) --end;
  if (begin == end) return {};
  const char* first = chars[begin].bytes.data();
  const char* last = chars[end - 1].bytes.data() + chars[end - 1].bytes.size();
  return {first, static_cast<size_t>(last - first)};
}

// Last resort for text without usable punctuation: fills each chunk with whole words, joined by
// single spaces. A word longer than the limit is not split and gets a chunk to itself.
std::vector<std::string> packWords(const std::vector<Char>& chars) {
  std::vector<std::string> chunks;
  std::string current;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    // The extra byte is the space that would join the word to the chunk.
    if (!current.empty() && current.size() + 1 + word.size() > kNormalizedChunkBytes) {
      chunks.push_back(std::move(current));
      current.clear();
    }
    if (!current.empty()) current += ' ';
    current += word;
    word.clear();
  };
  for (const Char& ch : chars) {
    if (isWhiteSpace(ch.cp)) {
      flush();
    } else {
      word += ch.bytes;
    }
  }
  flush();
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

// Looks for sentence ends first, for commas and semicolons only if there are none, and falls back
// to words if those are missing too. Neighbouring pieces are then merged up to the limit; a single
// piece above it stays whole.
std::vector<std::string> chunked(const std::string& text) {
  if (text.size() <= kNormalizedChunkBytes) return {text};
  const std::vector<Char> chars = characters(text);
  const size_t n = chars.size();
  std::vector<size_t> cuts;  // character indexes after which the text is cut
  for (size_t i = 0; i < n; ++i) {
    UChar32 c = chars[i].cp;
    if (c != '.' && c != '!' && c != '?') continue;
    // Punctuation on the last character ends a sentence without the checks for what follows or for
    // an initial.
    if (i + 1 == n) {
      cuts.push_back(i);
      continue;
    }
    UChar32 next = chars[i + 1].cp;
    if (next != ' ' && next != '"' && next != '\'') continue;
    // A lone capital before the point is an initial, not a sentence.
    bool initial = i >= 1 && isAsciiUpper(chars[i - 1].cp) && (i == 1 || !isAsciiLetter(chars[i - 2].cp));
    if (!initial) cuts.push_back(i);
  }
  if (cuts.empty()) {
    for (size_t i = 0; i + 1 < n; ++i) {
      if ((chars[i].cp == ',' || chars[i].cp == ';') && chars[i + 1].cp == ' ') cuts.push_back(i);
    }
  }
  if (cuts.empty()) return packWords(chars);

  std::vector<std::string> chunks;
  std::string current;
  // The characters are views into `text`, so subtracting its start gives a byte offset, whatever
  // the width of the characters before it.
  auto offsetAfter = [&](size_t i) {
    return static_cast<size_t>(chars[i].bytes.data() + chars[i].bytes.size() - text.data());
  };
  size_t start = 0;
  auto addPiece = [&](size_t end) {
    std::string_view piece = trimmedWhiteSpace(std::string_view(text).substr(start, end - start));
    // Moved on before the empty test, so a blank piece is passed over and not read again.
    start = end;
    if (piece.empty()) return;
    if (!current.empty() && current.size() + 1 + piece.size() <= kNormalizedChunkBytes) {
      current += ' ';
      current += piece;
      return;
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    current.assign(piece);
  };
  for (size_t cut : cuts) addPiece(offsetAfter(cut));
  // Takes what follows the last cut; this is empty when the text ends at a cut.
  addPiece(text.size());
  if (!current.empty()) chunks.push_back(std::move(current));
  if (chunks.empty()) return {text};
  return chunks;
}

}  // namespace

// Gives an empty string for 0, which is why cardinal answers zero itself and skips an empty rest.
// 105 takes "one hundred" from the first branch and "five" from the second.
std::string qttsWordsUnder1000(uint32_t n) {
  std::string out;
  if (n >= 100) {
    out += kUnits[n / 100 % 10];
    out += " hundred";
  }
  uint32_t rest = n % 100;
  if (rest == 0) return out;
  if (rest < 10) {
    appendPart(out, kUnits[rest]);
  } else if (rest < 20) {
    appendPart(out, kTeens[rest - 10]);
  } else {
    appendPart(out, kTens[rest / 10]);
    if (rest % 10 != 0) appendPart(out, kUnits[rest % 10]);
  }
  return out;
}

std::string qttsNumberToWords(std::string_view digits) {
  auto value = parseU64(digits);
  if (!value) return std::string(digits);
  return cardinal(*value);
}

std::vector<std::string> qttsNormalizeText(std::string_view text) {
  std::string clean = cleanWhiteSpace(text);
  // Nothing but blanks and control characters gives no chunks, rather than one empty chunk.
  if (clean.empty()) return {};
  return chunked(expandAbbreviations(spellNumbers(clean)));
}

}  // namespace qtts
