#pragma once
// Byte-pair encoding over a vocabulary and a ranked merge list: a word starts
// as its characters (or, for a character outside the vocabulary, its UTF-8
// bytes as <0xXX> tokens) and the lowest-ranked adjacent pair is merged until
// no pair has a rank.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace plim {

class BpeModel {
 public:
  static vexa::Result<BpeModel> fromJson(const vexa::json& model);
  // A compact form that loads without parsing JSON: appended to `out`, and
  // read back from `in` at `at` (moved past it); none when it is damaged.
  void appendBinary(std::string& out) const;
  static std::optional<BpeModel> fromBinary(std::string_view in, size_t& at);

  vexa::Result<void> tokenize(std::string_view word, std::vector<int32_t>& out) const;
  std::optional<int32_t> tokenId(std::string_view token) const;

 private:
  struct Merge {
    int32_t rank;
    int32_t newId;
  };
  static uint64_t pairKey(int32_t left, int32_t right) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(left)) << 32) | static_cast<uint32_t>(right);
  }

  std::unordered_map<std::string, int32_t> vocab_;
  std::unordered_map<uint64_t, Merge> merges_;
  std::optional<int32_t> unkId_;
  bool byteFallback_ = false;
  bool fuseUnk_ = false;
  bool ignoreMerges_ = false;
  int32_t byteIds_[256];  // <0xXX> tokens, -1 where the vocabulary lacks one
};

}  // namespace plim
