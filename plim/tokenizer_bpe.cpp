/*
 * Loads a BPE model from JSON or from a flat binary form, and applies it to single words. Both
 * loaders fill the same vocabulary, merge table and byte-token table, and appendBinary writes the
 * fields in the order fromBinary takes them, so the two must change together. tokenize turns a
 * word into a linked list of symbols, then uses a heap of candidate merges to shrink it. The heap
 * is not cleaned when symbols change; outdated entries are recognised and skipped when popped.
 */
#include "plim/tokenizer_bpe.h"

#include "base/utf8.h"
#include "plim/tokenizer_text.h"

#include <cstdio>
#include <cstring>
#include <queue>

namespace plim {
namespace {

using vexa::Error;
using vexa::json;
using vexa::Result;

// A list node whose links are indexes into the symbol vector, -1 at either end. Merged nodes are
// marked and not erased, so positions waiting in the heap still point at the same nodes.
struct Symbol {
  int32_t id;
  int prev;
  int next;
  bool removed;
};

// A possible merge of the symbol at pos with its successor; newId is the result expected when the
// entry was queued.
struct Candidate {
  int32_t rank;
  int pos;
  int32_t newId;
  // The heap pops the lowest rank first, and the leftmost pair among equals.
  bool operator<(const Candidate& other) const {
    // Reversed on purpose, as priority_queue pops the greatest. Of rank 3 at positions 5 and 1,
    // position 1 comes out first.
    return rank != other.rank ? rank > other.rank : pos > other.pos;
  }
};

// Merges come as ["a", "b"] pairs or, in older files, as "a b" texts.
std::optional<std::pair<std::string, std::string>> mergePair(const json& entry) {
  if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string())
    return std::pair{entry[0].get<std::string>(), entry[1].get<std::string>()};
  if (entry.is_string()) {
    const auto& text = entry.get_ref<const std::string&>();
    size_t space = text.find(' ');
    // Exactly one space is accepted: "a b" splits into "a" and "b", while "a b c" could be cut in
    // two ways. Tokens that contain a space need the array form.
    if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos) return std::nullopt;
    return std::pair{text.substr(0, space), text.substr(space + 1)};
  }
  return std::nullopt;
}

}  // namespace

Result<BpeModel> BpeModel::fromJson(const json& model) {
  if (!model.is_object() || model.value("type", std::string()) != "BPE")
    return Error{"unsupported model '" + (model.is_object() ? model.value("type", std::string("?")) : "?") +
                 "' (only BPE is read)"};
  // tokenize has no handling for these options, so a file that sets them is refused at load and
  // not encoded differently.
  for (const char* key : {"continuing_subword_prefix", "end_of_word_suffix"})
    if (model.contains(key) && !model[key].is_null() && model[key] != "")
      return Error{std::string("unsupported BPE option ") + key};
  if (model.contains("dropout") && !model["dropout"].is_null() && model["dropout"] != 0.0)
    return Error{"unsupported BPE option dropout"};

  BpeModel bpe;
  const json& vocab = jsonMember(model, "vocab");
  if (!vocab.is_object()) return Error{"BPE vocab is not an object"};
  bpe.vocab_.reserve(vocab.size());
  for (auto it = vocab.begin(); it != vocab.end(); ++it) {
    if (!it.value().is_number_integer()) return Error{"BPE vocab id of '" + it.key() + "' is not an integer"};
    bpe.vocab_.emplace(it.key(), it.value().get<int32_t>());
  }

  const json& merges = jsonMember(model, "merges");
  if (!merges.is_array()) return Error{"BPE merges is not a list"};
  bpe.merges_.reserve(merges.size());
  // A merge's rank is its place in the list, so earlier merges win.
  int32_t rank = 0;
  for (const auto& entry : merges) {
    auto pair = mergePair(entry);
    if (!pair) return Error{"BPE merge " + std::to_string(rank) + " is malformed"};
    // Both halves and their joined text need ids, because tokenize works on ids alone once the
    // merging starts.
    auto left = bpe.vocab_.find(pair->first);
    auto right = bpe.vocab_.find(pair->second);
    auto merged = bpe.vocab_.find(pair->first + pair->second);
    if (left == bpe.vocab_.end() || right == bpe.vocab_.end() || merged == bpe.vocab_.end())
      return Error{"BPE merge " + std::to_string(rank) + " names a token outside the vocabulary"};
    // emplace keeps the existing entry, so a pair listed twice keeps its first, lower rank.
    bpe.merges_.emplace(pairKey(left->second, right->second), Merge{rank, merged->second});
    ++rank;
  }

  if (model.contains("unk_token") && model["unk_token"].is_string()) {
    auto unk = bpe.vocab_.find(model["unk_token"].get<std::string>());
    // An unk_token missing from the vocabulary leaves unkId_ unset, and tokenize then fails on
    // characters it cannot map.
    if (unk != bpe.vocab_.end()) bpe.unkId_ = unk->second;
  }
  bpe.byteFallback_ = model.value("byte_fallback", false);
  bpe.fuseUnk_ = model.value("fuse_unk", false);
  bpe.ignoreMerges_ = model.value("ignore_merges", false);
  // Looks the byte tokens up once, so tokenize needs no text formatting. Byte 10 is "<0x0A>", six
  // characters and a terminator, which fits in the eight.
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    auto it = bpe.vocab_.find(name);
    bpe.byteIds_[b] = it == bpe.vocab_.end() ? -1 : it->second;
  }
  return bpe;
}

namespace {

template <class T>
void put(std::string& out, T value) {
  // Writes the value's memory as it is, so the byte order is the machine's own.
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
bool take(std::string_view in, size_t& at, T& value) {
  // Needs at <= in.size(), or the subtraction wraps; fromBinary checks this once on entry, and
  // each later step advances only over bytes it has found present.
  if (in.size() - at < sizeof value) return false;
  std::memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
  return true;
}

}  // namespace

void BpeModel::appendBinary(std::string& out) const {
  uint8_t flags = (unkId_ ? 1 : 0) | (byteFallback_ ? 2 : 0) | (fuseUnk_ ? 4 : 0) | (ignoreMerges_ ? 8 : 0);
  put(out, flags);
  // The -1 merely fills the slot; flag bit 1 says whether an unknown id exists.
  put(out, unkId_.value_or(-1));
  for (int32_t id : byteIds_) put(out, id);
  put(out, static_cast<uint64_t>(vocab_.size()));
  for (const auto& [token, id] : vocab_) {
    put(out, static_cast<uint32_t>(token.size()));
    out += token;
    put(out, id);
  }
  put(out, static_cast<uint64_t>(merges_.size()));
  for (const auto& [key, merge] : merges_) {
    put(out, key);
    put(out, merge.rank);
    put(out, merge.newId);
  }
}

std::optional<BpeModel> BpeModel::fromBinary(std::string_view in, size_t& at) {
  BpeModel bpe;
  uint8_t flags = 0;
  int32_t unk = -1;
  if (at > in.size() || !take(in, at, flags) || !take(in, at, unk)) return std::nullopt;
  if (flags & 1) bpe.unkId_ = unk;
  bpe.byteFallback_ = flags & 2;
  bpe.fuseUnk_ = flags & 4;
  bpe.ignoreMerges_ = flags & 8;
  for (int32_t& id : bpe.byteIds_)
    if (!take(in, at, id)) return std::nullopt;
  uint64_t count = 0;
  // Every entry takes at least 8 bytes, so no count can ask for more room
  // than the input still holds.
  if (!take(in, at, count) || count > (in.size() - at) / 8) return std::nullopt;
  bpe.vocab_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    int32_t id = 0;
    // The length is checked before substr, which would otherwise quietly return a shorter token.
    if (!take(in, at, length) || in.size() - at < length) return std::nullopt;
    std::string token(in.substr(at, length));
    at += length;
    if (!take(in, at, id)) return std::nullopt;
    bpe.vocab_.emplace(std::move(token), id);
  }
  // A merge takes 8 + 4 + 4 = 16 bytes, hence the tighter bound.
  if (!take(in, at, count) || count > (in.size() - at) / 16) return std::nullopt;
  bpe.merges_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t key = 0;
    Merge merge{};
    if (!take(in, at, key) || !take(in, at, merge.rank) || !take(in, at, merge.newId)) return std::nullopt;
    bpe.merges_.emplace(key, merge);
  }
  return bpe;
}

std::optional<int32_t> BpeModel::tokenId(std::string_view token) const {
  auto it = vocab_.find(std::string(token));
  if (it == vocab_.end()) return std::nullopt;
  return it->second;
}

// Appends the word's ids to out. Nothing is appended on an error, since out is written only after
// the whole word has been mapped.
Result<void> BpeModel::tokenize(std::string_view word, std::vector<int32_t>& out) const {
  if (word.empty()) return {};
  // A word that is itself a token is taken whole; otherwise it goes through the merging below like
  // any other.
  if (ignoreMerges_)
    if (auto whole = tokenId(word)) {
      out.push_back(*whole);
      return {};
    }

  // 1. The word's characters, each a symbol.
  std::vector<Symbol> symbols;
  // A character yields at most one symbol per byte, so this is an upper bound.
  symbols.reserve(word.size());
  bool lastWasUnk = false;
  auto push = [&](int32_t id) {
    int index = static_cast<int>(symbols.size());
    symbols.push_back({id, index - 1, index + 1, false});
  };
  for (size_t at = 0; at < word.size();) {
    // Cut to the bytes left, for a word that ends inside a multi-byte character.
    size_t length = std::min(vexa::base::utf8SequenceLength(static_cast<unsigned char>(word[at])), word.size() - at);
    std::string_view ch = word.substr(at, length);
    at += length;
    if (auto id = tokenId(ch)) {
      push(*id);
      lastWasUnk = false;
      continue;
    }
    if (byteFallback_) {
      // All or nothing: a two-byte character is written as byte tokens only if both bytes have
      // one, and otherwise falls to the unknown token.
      bool all = true;
      for (unsigned char byte : ch) all = all && byteIds_[byte] >= 0;
      if (all) {
        for (unsigned char byte : ch) push(byteIds_[byte]);
        lastWasUnk = false;
        continue;
      }
    }
    if (!unkId_) return vexa::Error{"character outside the vocabulary and no unk_token"};
    // With fuseUnk_, three unknown characters in a row give one unknown id instead of three.
    if (!(fuseUnk_ && lastWasUnk)) push(*unkId_);
    lastWasUnk = true;
  }
  if (!symbols.empty()) symbols.back().next = -1;

  // 2. Merge the best-ranked adjacent pair until none is left.
  std::priority_queue<Candidate> queue;
  auto offer = [&](int pos) {
    int next = symbols[pos].next;
    if (next < 0) return;
    auto it = merges_.find(pairKey(symbols[pos].id, symbols[next].id));
    if (it != merges_.end()) queue.push({it->second.rank, pos, it->second.newId});
  };
  for (int pos = 0; pos + 1 < static_cast<int>(symbols.size()); ++pos) offer(pos);
  while (!queue.empty()) {
    Candidate top = queue.top();
    queue.pop();
    Symbol& left = symbols[top.pos];
    // With merges ab (rank 0) and bc (rank 1), "abc" queues positions 0 and 1. Merging "ab"
    // removes the symbol at 1, so the second entry is dropped here.
    if (left.removed || left.next < 0) continue;
    Symbol& right = symbols[left.next];
    // A stale entry: one side has merged with something else since.
    auto current = merges_.find(pairKey(left.id, right.id));
    if (current == merges_.end() || current->second.newId != top.newId) continue;
    // The left symbol takes the merged id and the right one is unlinked. Both neighbours' links
    // must be right before offer runs, because it follows `next` to form the new pairs.
    left.id = top.newId;
    right.removed = true;
    left.next = right.next;
    if (right.next >= 0) symbols[right.next].prev = top.pos;
    if (left.prev >= 0) offer(left.prev);
    offer(top.pos);
  }

  // Starting at 0 is sound because a merge removes its right-hand symbol, never the first.
  for (int pos = 0; pos >= 0 && pos < static_cast<int>(symbols.size()); pos = symbols[pos].next)
    out.push_back(symbols[pos].id);
  return {};
}

}  // namespace plim
