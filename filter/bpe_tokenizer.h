#pragma once
// The DOM classifier's byte-level BPE: a text is cut into words before each
// run of spaces, every byte of a word becomes a printable character, adjacent
// symbols merge by rank, and each piece is looked up in the vocabulary. Only
// the vocabulary, the merges and the added tokens of the tokenizer.json file
// are read; nothing is added around the ids, and padding is the caller's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace vexa {

// The tokenizer's own refusals, described as "invalid tokenizer.json: " and
// the reason.
struct BPEError {
  static Error invalidTokenizer(std::string_view reason);
};

class BPETokenizer {
 public:
  // A file that cannot be read or parsed fails with the reader's message; one
  // without a "model" object with BPEError.
  static Result<BPETokenizer> load(const std::filesystem::path& path);

  // Never fails: pieces outside the vocabulary become unkID, or are dropped
  // when the file has no "<unk>".
  std::vector<int32_t> encode(std::string_view text) const;

  int32_t padID() const { return padID_; }
  std::optional<int32_t> unkID() const { return unkID_; }

  // The character that stands for a byte in the vocabulary's pieces.
  static std::string_view byteCharacter(unsigned char byte);

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using Table = std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>>;

  BPETokenizer() = default;
  void appendWord(std::string_view word, std::string& mapped, std::vector<int32_t>& ids) const;
  void appendPiece(std::string_view piece, std::vector<int32_t>& ids) const;

  Table vocab_;       // piece → id, every id within int32_t
  Table mergeRanks_;  // "left right" → position in the merge list
  int32_t padID_ = 0;
  std::optional<int32_t> unkID_;
};

}  // namespace vexa
