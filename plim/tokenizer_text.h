#pragma once
// The text stages of a tokenizer.json pipeline: patterns, normalisers and
// pre-tokenisers, each built from its JSON description.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/regex.h"
#include "base/result.h"

namespace plim {

// A "pattern" object: {"String": literal} or {"Regex": pattern}.
class TokenizerPattern {
 public:
  static vexa::Result<TokenizerPattern> fromJson(const vexa::json& spec);
  // Non-overlapping matches, leftmost first, as byte ranges [begin, end).
  std::vector<std::pair<size_t, size_t>> findAll(std::string_view text) const;

 private:
  std::string literal_;
  std::shared_ptr<const vexa::base::Regex> regex_;
};

using Normalizer = std::function<std::string(std::string)>;

// A piece of pre-tokenised text; atStart when it begins the whole input.
struct PreToken {
  std::string text;
  bool atStart;
};
using PreTokenizer = std::function<std::vector<PreToken>(std::string_view text, bool atStart)>;

// The member of a JSON object by reference (tokenizer files are large enough
// that copies show), or null when absent.
const vexa::json& jsonMember(const vexa::json& object, const char* key);

// A null description gives the identity.
vexa::Result<Normalizer> makeNormalizer(const vexa::json& spec);
vexa::Result<PreTokenizer> makePreTokenizer(const vexa::json& spec);

}  // namespace plim
