/*
 * Turns text into token ids through a pipeline loaded from JSON. Loading builds one Impl holding
 * the added-token matchers, normaliser, pre-tokeniser, BPE model and special-token template; a
 * load through a cache file takes the same route but hands fromSpec a model already read from
 * binary. Encoding cuts raw added tokens out first, then normalises the text between them, cuts
 * out the normalised added tokens, splits the rest into words and gives those to the model.
 * Truncation comes before the template's ids are added and padding after, so the limits set on the
 * tokenizer must be in place before encode is called.
 */
#include "plim/tokenizer.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "base/crypto.h"
#include "base/file_util.h"
#include "base/json.h"
#include "plim/tokenizer_bpe.h"
#include "plim/tokenizer_text.h"

namespace plim {
namespace {

using vexa::Error;
using vexa::json;
using vexa::Result;

// Added tokens are cut out of the text before anything else sees it, the
// longest one wins where several start at the same place.
class AddedTokenMatcher {
 public:
  // Adds one path to a byte trie held in a vector, where children are indexes into nodes_ and node
  // 0 is the root. Adding the same content again overwrites its id. A negative id leaves the end
  // node looking like an inner one, so that content is never matched.
  void add(const std::string& content, int32_t id) {
    if (content.empty()) return;
    int node = 0;
    for (unsigned char byte : content) {
      auto [it, inserted] = nodes_[node].children.try_emplace(byte, static_cast<int>(nodes_.size()));
      if (inserted) nodes_.emplace_back();
      node = it->second;
    }
    nodes_[node].id = id;
  }

  bool empty() const { return nodes_.size() == 1; }

  // Pieces of text: (begin, end, id or -1 for plain text).
  std::vector<std::tuple<size_t, size_t, int32_t>> split(std::string_view text) const {
    // The pieces cover the text in order without gaps, as byte offsets. With "<b>" as id 7,
    // "a<b>c" gives (0,1,-1), (1,4,7), (4,5,-1); an empty text gives no pieces.
    std::vector<std::tuple<size_t, size_t, int32_t>> pieces;
    size_t plainStart = 0;
    for (size_t at = 0; at < text.size();) {
      auto [length, id] = longestAt(text, at);
      if (length == 0) {
        ++at;
        continue;
      }
      if (at > plainStart) pieces.emplace_back(plainStart, at, -1);
      pieces.emplace_back(at, at + length, id);
      // Resuming after the match keeps pieces from overlapping, and plainStart follows so that the
      // token's bytes do not turn up again as plain text.
      at += length;
      plainStart = at;
    }
    if (plainStart < text.size()) pieces.emplace_back(plainStart, text.size(), -1);
    return pieces;
  }

 private:
  std::pair<size_t, int32_t> longestAt(std::string_view text, size_t at) const {
    size_t best = 0;
    int32_t bestId = -1;
    int node = 0;
    // Walks on past a match in case a longer token follows, and falls back to the last one seen.
    // With "ab" and "abcd" added, the text "abcx" reaches "abc", stops at "x" and returns length
    // 2.
    for (size_t i = at; i < text.size(); ++i) {
      auto it = nodes_[node].children.find(static_cast<unsigned char>(text[i]));
      if (it == nodes_[node].children.end()) break;
      node = it->second;
      if (nodes_[node].id >= 0) {
        best = i + 1 - at;
        bestId = nodes_[node].id;
      }
    }
    return {best, bestId};
  }

  struct Node {
    std::map<unsigned char, int> children;
    int32_t id = -1;
  };
  std::vector<Node> nodes_{Node{}};
};

// The post-processor's template for a single sequence: special token ids
// before and after the sequence.
struct Template {
  std::vector<int32_t> before;
  std::vector<int32_t> after;
  size_t added() const { return before.size() + after.size(); }
};

// A null spec gives an empty template, so nothing is added around the text. Wrongly typed members
// throw from the JSON library and are caught in fromSpec.
Result<Template> readTemplate(const json& spec) {
  Template result;
  if (spec.is_null()) return result;
  std::string type = spec.is_object() ? spec.value("type", std::string("?")) : "?";
  if (type != "TemplateProcessing") return Error{"unsupported post_processor '" + type + "'"};
  const json& specials = jsonMember(spec, "special_tokens");
  bool seenSequence = false;
  for (const auto& piece : jsonMember(spec, "single")) {
    // The sequence is the divider: ids met before it go to `before`, later ones to `after`. A
    // second sequence would leave no single place for the text, so it is refused.
    if (piece.contains("Sequence")) {
      if (seenSequence) return Error{"post_processor template names the sequence twice"};
      seenSequence = true;
      continue;
    }
    if (!piece.contains("SpecialToken")) return Error{"post_processor template piece " + piece.dump()};
    std::string name = piece["SpecialToken"].value("id", std::string());
    auto special = specials.find(name);
    if (special == specials.end() || !special->contains("ids") || !(*special)["ids"].is_array())
      return Error{"post_processor names unknown special token '" + name + "'"};
    // One special token may stand for several ids, which are kept in their listed order.
    for (const auto& id : (*special)["ids"]) (seenSequence ? result.after : result.before).push_back(id.get<int32_t>());
  }
  if (!seenSequence) return Error{"post_processor template has no sequence"};
  return result;
}

}  // namespace

// Filled by fromSpec; afterwards the setters change just the three length and padding fields, and
// encode reads them all without writing.
struct Tokenizer::Impl {
  AddedTokenMatcher rawAdded;         // matched on the text as given
  AddedTokenMatcher normalizedAdded;  // matched after normalisation
  Normalizer normalizer;
  PreTokenizer preTokenizer;
  BpeModel model;
  Template post;
  size_t maxLength = 0;
  size_t padLength = 0;
  int32_t padId = 0;

  // Appends to ids, so the caller can run it piece by piece. On an error ids may already hold
  // tokens of earlier words; encode drops them by returning the error.
  Result<void> encodePlain(std::string_view text, bool atStart, std::vector<int32_t>& ids) const {
    std::string normalized = normalizer(std::string(text));
    for (auto [begin, end, id] : normalizedAdded.split(normalized)) {
      if (id >= 0) {
        ids.push_back(id);
        continue;
      }
      // The flag is true just for a piece that opens the whole text. In "<x>ab" with "<x>" a raw
      // added token, "ab" starts at offset 3, so atStart is already false here.
      for (const auto& word : preTokenizer(std::string_view(normalized).substr(begin, end - begin), atStart && begin == 0)) {
        auto done = model.tokenize(word.text, ids);
        if (!done) return done;
      }
    }
    return {};
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header merely
// declares that type.
Tokenizer::~Tokenizer() = default;

namespace {

// Compared before anything else in a cache. If the binary layout changes while this stays the
// same, caches of the old layout still pass the check and get read as the new one.
constexpr char kCacheMagic[8] = {'P', 'L', 'I', 'M', 'T', 'O', 'K', '1'};
// SHA-256 written as hex: 32 bytes, two digits each.
constexpr size_t kDigestLength = 64;

// tokenizer.json's compact form: the file's digest, the file without its
// vocabulary and merges as JSON, then those in binary.
}  // namespace

// The try block spans the whole function, so type errors thrown by value() or get() in any step,
// readTemplate included, become an ordinary Error.
Result<std::shared_ptr<Tokenizer>> Tokenizer::fromSpec(const json& spec, std::optional<BpeModel> bpe) try {
  auto impl = std::make_unique<Impl>();
  for (const auto& token : jsonMember(spec, "added_tokens")) {
    for (const char* flag : {"lstrip", "rstrip", "single_word"})
      if (token.value(flag, false))
        return Error{std::string("unsupported added-token option ") + flag + " on '" +
                     token.value("content", std::string()) + "'"};
    // The choice decides which text the token is compared with: the input itself, or what the
    // normaliser makes of it.
    auto& matcher = token.value("normalized", false) ? impl->normalizedAdded : impl->rawAdded;
    matcher.add(token.value("content", std::string()), token.value("id", -1));
  }
  auto normalizer = makeNormalizer(jsonMember(spec, "normalizer"));
  if (!normalizer) return Error{normalizer.error()};
  impl->normalizer = std::move(*normalizer);
  auto preTokenizer = makePreTokenizer(jsonMember(spec, "pre_tokenizer"));
  if (!preTokenizer) return Error{preTokenizer.error()};
  impl->preTokenizer = std::move(*preTokenizer);
  // A model given by the caller replaces the spec's "model" member, which is then not read at all;
  // in a cached spec that member has lost its vocabulary and merges.
  if (bpe) {
    impl->model = std::move(*bpe);
  } else {
    auto model = BpeModel::fromJson(jsonMember(spec, "model"));
    if (!model) return Error{model.error()};
    impl->model = std::move(*model);
  }
  auto post = readTemplate(jsonMember(spec, "post_processor"));
  if (!post) return Error{post.error()};
  impl->post = *post;
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<Tokenizer>(new Tokenizer(std::move(impl)));
} catch (const json::exception& e) {
  // A member of another type than the format's (a number for a text, ...).
  return Error{std::string("tokenizer.json: ") + e.what()};
}

Result<std::shared_ptr<Tokenizer>> Tokenizer::fromJson(std::string_view text) {
  // Bounded in depth: the library's copy and write recurse.
  auto spec = vexa::base::parseJson(text);
  if (!spec || !spec->is_object()) return Error{"tokenizer.json is not a JSON object"};
  return fromSpec(*spec, std::nullopt);
}

Result<std::shared_ptr<Tokenizer>> Tokenizer::fromFile(const std::string& path,
                                                       const std::optional<std::string>& cachePath) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{"cannot read " + path};
  std::ostringstream read;
  read << file.rdbuf();
  if (!file.good() && !file.eof()) return Error{"cannot read " + path};
  const std::string text = std::move(read).str();
  if (!cachePath) return fromJson(text);
  const std::string digest = vexa::base::sha256Hex(text);

  // The compact form, when it was made from exactly this file.
  if (auto cached = vexa::base::readFile(*cachePath);
      cached && cached->size() > sizeof kCacheMagic + kDigestLength + 8 &&
      cached->compare(0, sizeof kCacheMagic, kCacheMagic, sizeof kCacheMagic) == 0 &&
      cached->compare(sizeof kCacheMagic, kDigestLength, digest) == 0) {
    // The size test above asks for more than 8 + 64 + 8 = 80 bytes, so the eight-byte length at
    // offset 72 can be copied whole.
    size_t at = sizeof kCacheMagic + kDigestLength;
    uint64_t restLength = 0;
    std::memcpy(&restLength, cached->data() + at, sizeof restLength);
    at += sizeof restLength;
    // Compared with what is left rather than added to `at`, since a huge stored length could wrap
    // the sum.
    if (restLength <= cached->size() - at) {
      auto rest = vexa::base::parseJson(std::string_view(*cached).substr(at, restLength));
      at += restLength;
      auto bpe = BpeModel::fromBinary(*cached, at);
      // The model must end exactly where the cache does. Any mismatch falls through to the JSON
      // below instead of failing the load.
      if (bpe && at == cached->size() && rest && rest->is_object())
        if (auto tokenizer = fromSpec(*rest, std::move(bpe))) return tokenizer;
    }
  }

  auto parsed = vexa::base::parseJson(text);
  if (!parsed || !parsed->is_object()) return Error{"tokenizer.json is not a JSON object"};
  json& spec = *parsed;
  // Must come before the erasures below, as it reads the vocabulary and merges from this same
  // spec. A file that fails here returns before a cache is written.
  auto tokenizer = fromSpec(spec, std::nullopt);
  if (!tokenizer) return tokenizer;
  // Made afresh whenever the file changes; where the folder cannot be
  // written, every load reads the JSON as before.
  std::string cache(kCacheMagic, sizeof kCacheMagic);
  cache += digest;
  if (spec.contains("model") && spec["model"].is_object()) {
    spec["model"].erase("vocab");
    spec["model"].erase("merges");
  }
  std::string rest = spec.dump();
  uint64_t restLength = rest.size();
  cache.append(reinterpret_cast<const char*>(&restLength), sizeof restLength);
  cache += rest;
  (*tokenizer)->impl_->model.appendBinary(cache);
  (void)vexa::base::writeFileAtomically(*cachePath, cache, 0644);
  return tokenizer;
}

void Tokenizer::setTruncation(size_t maxLength) { impl_->maxLength = maxLength; }

void Tokenizer::setPadding(size_t length, int32_t padId) {
  impl_->padLength = length;
  impl_->padId = padId;
}

// Looks in the model's vocabulary alone; an added token absent from there gives none, even though
// encode can produce its id.
std::optional<int32_t> Tokenizer::tokenId(std::string_view token) const { return impl_->model.tokenId(token); }

Result<Encoding> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const {
  // 1. Cut out added tokens, encode the text between them.
  std::vector<int32_t> ids;
  for (auto [begin, end, id] : impl_->rawAdded.split(text)) {
    if (id >= 0) {
      ids.push_back(id);
      continue;
    }
    auto done = impl_->encodePlain(text.substr(begin, end - begin), begin == 0, ids);
    if (!done) return Error{done.error()};
  }

  // 2. Truncate, leaving room for the special tokens.
  const Template& post = impl_->post;
  size_t added = addSpecialTokens ? post.added() : 0;
  // With maxLength 4 and two special tokens, two ids of the text stay. The inner comparison stops
  // the unsigned subtraction from wrapping when the special tokens alone exceed the limit.
  if (impl_->maxLength > 0) ids.resize(std::min(ids.size(), impl_->maxLength > added ? impl_->maxLength - added : 0));

  // 3. Add the special tokens, then pad.
  Encoding encoding;
  if (addSpecialTokens) encoding.ids = post.before;
  encoding.ids.insert(encoding.ids.end(), ids.begin(), ids.end());
  if (addSpecialTokens) encoding.ids.insert(encoding.ids.end(), post.after.begin(), post.after.end());
  encoding.attentionMask.assign(encoding.ids.size(), 1);
  // Padding never shortens: an encoding already at or over padLength is left as it is.
  if (encoding.ids.size() < impl_->padLength) {
    encoding.ids.resize(impl_->padLength, impl_->padId);
    encoding.attentionMask.resize(impl_->padLength, 0);
  }
  return encoding;
}

}  // namespace plim
