#pragma once
// A reader of tokenizer.json files, the format transformer models ship their
// tokenizers in: added tokens, normaliser, pre-tokeniser, a BPE vocabulary
// with byte fallback, a template post-processor, then truncation and padding.
// Components the reader does not know are refused at load time, so a file it
// accepts is encoded exactly as its authors meant.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace plim {

class BpeModel;

struct Encoding {
  std::vector<int32_t> ids;
  std::vector<int32_t> attentionMask;  // 1 for a real token, 0 for padding
};

class Tokenizer {
 public:
  static vexa::Result<std::shared_ptr<Tokenizer>> fromJson(std::string_view text);
  // With a cache path: through a compact form kept there, made from the
  // JSON on the first load and again whenever the file changes.
  static vexa::Result<std::shared_ptr<Tokenizer>> fromFile(const std::string& path,
                                                           const std::optional<std::string>& cachePath = std::nullopt);

  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Right truncation: the special tokens of the post-processor count within
  // maxLength. Zero turns truncation off.
  void setTruncation(size_t maxLength);
  // Right padding to a fixed length with the given token id. Zero turns
  // padding off.
  void setPadding(size_t length, int32_t padId);

  vexa::Result<Encoding> encode(std::string_view text, bool addSpecialTokens = true) const;

  std::optional<int32_t> tokenId(std::string_view token) const;

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  static vexa::Result<std::shared_ptr<Tokenizer>> fromSpec(const vexa::json& spec, std::optional<BpeModel> bpe);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plim
