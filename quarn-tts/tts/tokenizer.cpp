/*
 * Builds a byte-level BPE tokenizer from two string arrays of a GGUF file and encodes text with
 * it. Building reads the tokens first, then the merges, and turns both into hash lookups; encoding
 * maps bytes to characters, cuts the text at spaces, merges each piece and looks up what is left.
 * Token strings, merge keys and the text's symbols must all be written in the same mapped
 * characters, or no lookup matches. Errors come only from building; encoding drops what it cannot
 * find.
 */
#include "quarn-tts/tts/tokenizer.h"

#include <limits>

namespace qtts {
namespace {

// Covers code points below U+10000. The byte table ends at U+0143, so its characters take one or
// two bytes: U+0120 becomes c4 a0.
std::string utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

// The strings of an array-valued key, or the key's error text.
vexa::Expected<std::vector<const std::string*>, ConfigError> stringArray(const GgufFile& file, std::string_view key,
                                                                           std::string_view element) {
  const GgufValue* value = qttsGgufGet(file, key);
  if (value == nullptr) return ConfigError{"missing " + std::string(key)};
  const auto* array = value->as<GgufArray>();
  if (array == nullptr) return ConfigError{std::string(key) + " is not an array"};
  // The pointers refer to strings held by the file's value, so the result may be used only while
  // the file lives.
  std::vector<const std::string*> strings;
  strings.reserve(array->items.size());
  for (size_t i = 0; i < array->items.size(); ++i) {
    const auto* text = array->items[i].as<std::string>();
    if (text == nullptr) return ConfigError{std::string(element) + " " + std::to_string(i) + " is not a string"};
    strings.push_back(text);
  }
  return strings;
}

std::optional<uint32_t> idOf(const QttsBpeTokenizer& tokenizer, const std::string& token) {
  auto it = tokenizer.tokenIds.find(token);
  if (it == tokenizer.tokenIds.end()) return std::nullopt;
  return it->second;
}

// The order of `tokens` decides, not the order of the vocabulary: a later candidate counts only if
// the earlier ones are absent.
std::optional<uint32_t> firstId(const QttsBpeTokenizer& tokenizer, std::initializer_list<const char*> tokens) {
  for (const char* token : tokens) {
    if (auto id = idOf(tokenizer, token)) return id;
  }
  return std::nullopt;
}

// Merges the best-ranked adjacent pair, every occurrence of it left to
// right, until no adjacent pair has a rank.
std::vector<std::string> mergedSymbols(const QttsBpeTokenizer& tokenizer, std::vector<std::string> symbols) {
  // Each round joins at least one pair and so shortens the list, which bounds the loop.
  while (symbols.size() > 1) {
    uint32_t best = std::numeric_limits<uint32_t>::max();
    // An index one past the end means that no ranked pair was found yet, so no rank value has to
    // be reserved for it.
    size_t bestAt = symbols.size();
    for (size_t k = 0; k + 1 < symbols.size(); ++k) {
      auto it = tokenizer.mergePriority.find(symbols[k] + ' ' + symbols[k + 1]);
      if (it != tokenizer.mergePriority.end() && (bestAt == symbols.size() || it->second < best)) {
        best = it->second;
        bestAt = k;
      }
    }
    if (bestAt == symbols.size()) break;
    // Copies, because the loop below moves strings out of `symbols` while it still compares
    // against both halves.
    const std::string left = symbols[bestAt];
    const std::string right = symbols[bestAt + 1];
    std::vector<std::string> next;
    next.reserve(symbols.size());
    for (size_t k = 0; k < symbols.size(); ++k) {
      if (k + 1 < symbols.size() && symbols[k] == left && symbols[k + 1] == right) {
        next.push_back(left + right);
        // Skips the right half, so a symbol joins only one pair per round: a a a becomes aa a.
        ++k;
      } else {
        next.push_back(std::move(symbols[k]));
      }
    }
    symbols = std::move(next);
  }
  return symbols;
}

}  // namespace

std::array<char32_t, 256> qttsByteToChar() {
  std::array<char32_t, 256> table{};
  char32_t next = 0x100;
  for (uint32_t b = 0; b < 256; ++b) {
    // These ranges hold 94 + 12 + 82 = 188 bytes. The rest take the next free character: bytes 0
    // to 32 come first, so the space, 32, gets U+0120, and 173 comes last with U+0143.
    bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    table[b] = printable ? static_cast<char32_t>(b) : next++;
  }
  return table;
}

vexa::Expected<QttsBpeTokenizer, ConfigError> qttsBuildTokenizer(const GgufFile& talker) {
  auto tokens = stringArray(talker, "tokenizer.ggml.tokens", "token");
  if (!tokens) return tokens.error();
  auto merges = stringArray(talker, "tokenizer.ggml.merges", "merge");
  if (!merges) return merges.error();

  QttsBpeTokenizer tokenizer;
  tokenizer.vocab.reserve(tokens->size());
  tokenizer.tokenIds.reserve(tokens->size());
  for (const std::string* token : *tokens) {
    // The id is the token's position, so the map is filled before the push. A repeated string
    // keeps both places in `vocab`, which leaves later ids unshifted, and the map holds the last
    // one.
    tokenizer.tokenIds.insert_or_assign(*token, static_cast<uint32_t>(tokenizer.vocab.size()));
    tokenizer.vocab.push_back(*token);
  }
  tokenizer.mergePriority.reserve(merges->size());
  for (size_t i = 0; i < merges->size(); ++i) {
    const std::string& merge = *(*merges)[i];
    // A skipped entry still uses up its index, so the ranks of the others do not move.
    if (merge.find(' ') == std::string::npos) continue;
    tokenizer.mergePriority.insert_or_assign(merge, static_cast<uint32_t>(i));
  }
  tokenizer.bosId = qttsGgufGetU32(talker, "tokenizer.ggml.bos_token_id").value_or(151644);
  tokenizer.eosId = qttsGgufGetU32(talker, "tokenizer.ggml.eos_token_id").value_or(151645);
  if (!tokenizer.vocab.empty()) {
    // The plain word is preferred to the one with a leading mapped space; for the newline the
    // mapped form, U+010A for byte 10, comes first.
    tokenizer.assistantId = firstId(tokenizer, {"assistant", "\u0120assistant"}).value_or(77091);
    tokenizer.newlineId = firstId(tokenizer, {"\u010a", "\n"}).value_or(198);
  }
  tokenizer.byteToChar = qttsByteToChar();
  return tokenizer;
}

std::vector<uint32_t> qttsBpeTokenize(const QttsBpeTokenizer& tokenizer, std::string_view text) {
  std::array<std::string, 256> mapped;
  for (size_t b = 0; b < 256; ++b) mapped[b] = utf8Of(tokenizer.byteToChar[b]);

  std::vector<uint32_t> ids = {tokenizer.bosId, tokenizer.assistantId, tokenizer.newlineId};
  // A word begins at every space that follows something; the space is the
  // word's first symbol.
  size_t start = 0;
  while (start < text.size()) {
    // Searching from start + 1 passes over the word's own leading space, so every word has at
    // least one byte and the loop advances.
    size_t end = text.find(' ', start + 1);
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::string> symbols;
    symbols.reserve(end - start);
    // Without the cast, bytes from 0x80 up could be negative where char is signed and index
    // outside the table.
    for (size_t i = start; i < end; ++i) symbols.push_back(mapped[static_cast<unsigned char>(text[i])]);
    for (const std::string& symbol : mergedSymbols(tokenizer, std::move(symbols))) {
      if (auto id = idOf(tokenizer, symbol)) {
        ids.push_back(*id);
        continue;
      }
      for (size_t i = 0; i < symbol.size();) {
        // Two lengths are enough because the mapped characters lie below U+0800. Stepping by whole
        // characters keeps a two-byte one from being looked up in halves.
        size_t length = (static_cast<unsigned char>(symbol[i]) < 0x80) ? 1 : 2;
        if (auto id = idOf(tokenizer, symbol.substr(i, length))) ids.push_back(*id);
        i += length;
      }
    }
    start = end;
  }
  ids.insert(ids.end(), {tokenizer.eosId, tokenizer.newlineId, tokenizer.bosId, tokenizer.assistantId,
                         tokenizer.newlineId});
  return ids;
}

}  // namespace qtts
