/*
 * Loads a byte-level BPE vocabulary from a tokenizer.json file and turns text into token ids. load
 * fills the vocabulary, the merge ranks and the pad and unk ids, and reports failure as an Error.
 * encode cuts the text into words; appendWord maps the bytes of a word to visible characters,
 * merges them by rank and hands the pieces to appendPiece. Vocabulary and merges are looked up by
 * mapped text, not by raw bytes.
 */
#include "filter/bpe_tokenizer.h"

#include <array>
#include <limits>

#include "base/file_util.h"
#include "base/json.h"
#include "base/text.h"

namespace vexa {
namespace {

// Printable bytes stand for themselves; the 68 others (controls, space,
// DEL, the Latin-1 controls, no-break space and soft hyphen) take U+0100
// onwards in byte order, so every byte has a visible, distinct character.
const std::array<std::string, 256>& byteCharacters() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> characters;
    unsigned next = 0x100;
    for (unsigned byte = 0; byte < 256; ++byte) {
      bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
      // Bytes 0 to 32 are the first 33 without a character of their own, so the space, byte 32,
      // becomes U+0120, written as C4 A0. The highest code is 0x100 + 67 = 0x143, which fits in
      // two UTF-8 bytes.
      unsigned code = printable ? byte : next++;
      std::string& out = characters[byte];
      if (code < 0x80) {
        out.push_back(static_cast<char>(code));
      } else {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      }
    }
    return characters;
  }();
  return table;
}

std::optional<int32_t> int32Id(const json& value) {
  // Unsigned numbers are compared first, because one above the int64_t range would turn negative
  // when read as int64_t and could pass the check below. 2147483647 is kept, 2147483648 gives
  // nothing. The caller must have checked that value is an integer.
  if (value.is_number_unsigned())
    return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? std::optional<int32_t>(static_cast<int32_t>(value.get<uint64_t>()))
               : std::nullopt;
  int64_t id = value.get<int64_t>();
  if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(id);
}

Error idOutOfRange(const std::string& where, const json& id) {
  return BPEError::invalidTokenizer(where + " has id " + id.dump() + ", outside the signed 32-bit range");
}

// The added tokens by content; one entry that is not an object voids them all.
Result<std::unordered_map<std::string, int32_t>> readAddedTokens(const json& file) {
  std::unordered_map<std::string, int32_t> special;
  auto list = file.find("added_tokens");
  if (list == file.end() || !list->is_array()) return special;
  // Done before any entry is stored, so a bad entry at the end leaves an empty map and not half of
  // one.
  for (const json& token : *list)
    if (!token.is_object()) return special;
  for (const json& token : *list) {
    auto content = token.find("content");
    auto id = token.find("id");
    if (content == token.end() || !content->is_string() || id == token.end() || !id->is_number_integer()) continue;
    auto checked = int32Id(*id);
    if (!checked) return idOutOfRange("added token " + content->dump(), *id);
    special[content->get<std::string>()] = *checked;
  }
  return special;
}

// "left right" texts split at the first space after the left symbol; the
// right symbol keeps any further spaces.
std::optional<std::pair<std::string, std::string>> mergeParts(const json& entry) {
  if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string())
    return std::pair{entry[0].get<std::string>(), entry[1].get<std::string>()};
  if (!entry.is_string()) return std::nullopt;
  std::string_view text = entry.get_ref<const std::string&>();
  // Leading spaces are skipped, so " a b c" gives "a" and "b c". "ab" and "ab " have no right
  // symbol and give nothing.
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  size_t space = text.find(' ', start);
  if (space == std::string_view::npos || space + 1 == text.size()) return std::nullopt;
  return std::pair{std::string(text.substr(start, space - start)), std::string(text.substr(space + 1))};
}

}  // namespace

Error BPEError::invalidTokenizer(std::string_view reason) {
  return Error{"invalid tokenizer.json: " + std::string(reason)};
}

std::string_view BPETokenizer::byteCharacter(unsigned char byte) { return byteCharacters()[byte]; }

Result<BPETokenizer> BPETokenizer::load(const std::filesystem::path& path) {
  auto text = base::readFile(path);
  if (!text) return Error{"cannot read " + path.string()};
  json file;
  try {
    file = json::parse(*text);
  } catch (const json::parse_error& error) {
    return Error{path.string() + " is not JSON: " + error.what()};
  }
  // An array counts as an object without members and so fails below with "missing .model"; a bare
  // number or string is refused right here.
  if (file.is_array()) file = json::object();
  if (!file.is_object())
    return Error{path.string() + " is not JSON: the top-level value is neither an object nor an array"};

  BPETokenizer tokenizer;
  auto special = readAddedTokens(file);
  if (!special) return Error{special.error()};
  if (auto pad = special->find("<pad>"); pad != special->end()) tokenizer.padID_ = pad->second;
  if (auto unk = special->find("<unk>"); unk != special->end()) tokenizer.unkID_ = unk->second;

  auto model = file.find("model");
  if (model == file.end() || !model->is_object()) return BPEError::invalidTokenizer("missing .model");

  auto vocab = model->find("vocab");
  bool allIntegers = vocab != model->end() && vocab->is_object();
  // One id that is not an integer leaves the whole vocabulary empty and loading goes on, whereas
  // an integer outside 32 bits ends it with an error.
  if (allIntegers)
    for (const json& id : *vocab) allIntegers = allIntegers && id.is_number_integer();
  if (allIntegers) {
    tokenizer.vocab_.reserve(vocab->size());
    for (auto entry = vocab->begin(); entry != vocab->end(); ++entry) {
      auto id = int32Id(entry.value());
      if (!id) return idOutOfRange("vocabulary entry " + json(entry.key()).dump(), entry.value());
      tokenizer.vocab_.emplace(entry.key(), *id);
    }
  }

  // A merge's rank is its place in the list, malformed entries counted; a
  // pair listed again takes its later place.
  auto merges = model->find("merges");
  if (merges != model->end() && merges->is_array()) {
    tokenizer.mergeRanks_.reserve(merges->size());
    int64_t rank = 0;
    for (const json& entry : *merges) {
      auto parts = mergeParts(entry);
      if (parts && !parts->first.empty()) tokenizer.mergeRanks_[parts->first + " " + parts->second] = rank;
      ++rank;
    }
  }
  return tokenizer;
}

std::vector<int32_t> BPETokenizer::encode(std::string_view text) const {
  std::vector<int32_t> ids;
  std::string mapped;
  // A word ends before a space that follows something other than a space, so
  // each word after the first starts with the whole run of spaces before it.
  size_t wordStart = 0, at = 0;
  bool afterSpace = false;
  // "a  b c" gives the words "a", "  b" and " c", and trailing spaces form a last word of their
  // own. Leading spaces open the first word, as at still equals wordStart there. Added tokens are
  // not looked for: their text is cut up like any other.
  for (std::string_view character : base::graphemes(text)) {
    if (character == " ") {
      if (!afterSpace && at > wordStart) {
        appendWord(text.substr(wordStart, at - wordStart), mapped, ids);
        wordStart = at;
      }
      afterSpace = true;
    } else {
      afterSpace = false;
    }
    at += character.size();
  }
  if (at > wordStart) appendWord(text.substr(wordStart, at - wordStart), mapped, ids);
  return ids;
}

void BPETokenizer::appendWord(std::string_view word, std::string& mapped, std::vector<int32_t>& ids) const {
  // 1. Each byte as its character; one symbol per byte.
  struct Symbol {
    // Offsets and not views, since mapped still grows, and may move its memory, while the symbols
    // are collected.
    size_t offset, length;
  };
  std::vector<Symbol> symbols;
  symbols.reserve(word.size());
  mapped.clear();
  for (unsigned char byte : word) {
    std::string_view character = byteCharacter(byte);
    symbols.push_back({mapped.size(), character.size()});
    mapped += character;
  }
  // A word that the vocabulary holds whole takes its id at once, even where the merges would not
  // lead to it.
  if (vocab_.find(std::string_view(mapped)) != vocab_.end()) {
    appendPiece(mapped, ids);
    return;
  }

  // 2. Merge the lowest-ranked adjacent pair, the leftmost among equals,
  // until no pair has a rank.
  std::string key;
  auto text = [&](const Symbol& symbol) { return std::string_view(mapped).substr(symbol.offset, symbol.length); };
  while (symbols.size() >= 2) {
    size_t best = symbols.size();
    int64_t bestRank = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      // No symbol contains a raw space, because byte 32 was mapped to U+0120, so the space clearly
      // separates the two halves. The key must be built just as load builds it.
      key.assign(text(symbols[i])).append(" ").append(text(symbols[i + 1]));
      auto rank = mergeRanks_.find(std::string_view(key));
      if (rank != mergeRanks_.end() && rank->second < bestRank) {
        best = i;
        bestRank = rank->second;
      }
    }
    if (best == symbols.size()) break;
    // Neighbouring symbols lie side by side in mapped, so adding the lengths is the whole merge.
    // With "b c" at rank 0 and "a b" at rank 1, "abc" becomes "a" and "bc", and it stays so unless
    // "a bc" has a rank too.
    symbols[best].length += symbols[best + 1].length;
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }

  // 3. The pieces' ids.
  for (const Symbol& symbol : symbols) appendPiece(text(symbol), ids);
}

// A piece without an id becomes one unknown id, however many bytes it spans. If no unknown id was
// loaded either, the piece is left out without an error, so the result can have fewer ids than
// pieces.
void BPETokenizer::appendPiece(std::string_view piece, std::vector<int32_t>& ids) const {
  auto id = vocab_.find(piece);
  if (id != vocab_.end())
    ids.push_back(static_cast<int32_t>(id->second));
  else if (unkID_)
    ids.push_back(*unkID_);
}

}  // namespace vexa
