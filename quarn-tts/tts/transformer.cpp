#include "quarn-tts/tts/transformer.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace qtts {
namespace {

// Four-byte constants by argument index; the list points into this object
// only when asked for, so a copy is as good as the original.
class Constants {
 public:
  Constants(std::initializer_list<std::pair<uint32_t, uint32_t>> words) {
    for (auto [index, word] : words) add(index, word);
  }
  Constants& add(uint32_t index, uint32_t word) {
    indices_[count_] = index;
    words_[count_++] = word;
    return *this;
  }
  Constants& addFloat(uint32_t index, float value) { return add(index, std::bit_cast<uint32_t>(value)); }
  std::span<const KernelConstant> span() const {
    for (size_t i = 0; i < count_; ++i) list_[i] = {indices_[i], &words_[i], 4};
    return {list_, count_};
  }

 private:
  uint32_t indices_[8]{};
  uint32_t words_[8]{};
  mutable KernelConstant list_[8]{};
  size_t count_ = 0;
};

uint64_t upTo(uint64_t n, uint64_t limit) { return std::min<uint64_t>(std::max<uint64_t>(n, 1), limit); }

BufferBinding at(const BufferRef& buffer) { return {buffer, 0}; }

// Records dispatches and keeps the first failure.
struct Encoder {
  ComputePass& pass;
  std::optional<ComputeError> failure;

  void groups(std::string_view kernel, std::initializer_list<BufferBinding> buffers, const Constants& c, uint64_t count,
              uint64_t threads) {
    if (failure) return;
    failure = pass.dispatchThreadgroupsAt(kernel, std::span(buffers.begin(), buffers.size()), c.span(), {count},
                                          {threads});
  }
  void threads(std::string_view kernel, std::initializer_list<BufferBinding> buffers, const Constants& c,
               uint64_t count) {
    if (failure) return;
    failure = pass.dispatchThreadsAt(kernel, std::span(buffers.begin(), buffers.size()), c.span(), {count},
                                     {upTo(count, 256)});
  }
  void skipBarrier() { pass.skipNextBarrier(); }
};

}  // namespace

ComputeResult<TalkerScratch> qttsTalkerScratchNew(ComputeContext& context, const TalkerConfig& c) {
  TalkerScratch s;
  struct Entry {
    BufferRef* into;
    uint32_t floats;
  };
  for (auto [into, floats] : {Entry{&s.x, c.hidden}, Entry{&s.normed, c.hidden}, Entry{&s.q, c.qDim},
                              Entry{&s.k, c.kvDim}, Entry{&s.v, c.kvDim}, Entry{&s.attnOut, c.qDim},
                              Entry{&s.projOut, c.hidden}, Entry{&s.gate, c.ffn}, Entry{&s.up, c.ffn},
                              Entry{&s.down, c.hidden}, Entry{&s.logits, c.vocab}, Entry{&s.zeroBias, c.vocab}}) {
    auto buffer = context.newBuffer(size_t{floats} * 4);
    if (!buffer) return buffer.error();
    *into = *buffer;
  }
  return s;
}

bool qttsTalkerHasMatrices(const TalkerWeights& weights) {
  for (const LayerWeights& l : weights.layers)
    for (const TensorRef* m : {&l.attnQ, &l.attnK, &l.attnV, &l.attnOutput, &l.ffnGate, &l.ffnUp, &l.ffnDown})
      if (!m->present) return false;
  return !weights.layers.empty();
}

std::optional<std::string> qttsTalkerStep(const TalkerConfig& config, ComputeContext& context,
                                          const TalkerWeights& weights, KvCache& cache, const TalkerScratch& s) {
  ComputePass pass = context.beginPass();
  if (auto failure = qttsEncodeTalkerStep(config, pass, weights, cache, s)) return failure;
  pass.finish();
  ++cache.length;
  return std::nullopt;
}

std::optional<std::string> qttsEncodeTalkerStep(const TalkerConfig& c, ComputePass& pass, const TalkerWeights& w,
                                                const KvCache& cache, const TalkerScratch& s) {
  if (cache.length >= cache.capacity)
    return "kv cache full: " + std::to_string(cache.capacity) + " positions";
  if (!qttsTalkerHasMatrices(w)) return std::string(kStrippedTalkerText);
  if (cache.keys.size() < c.layers || cache.kvDim != c.kvDim) return std::string("kv cache does not fit the talker");
  const uint32_t pos = cache.length;
  const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(c.headDim)));
  Encoder e{pass, std::nullopt};
  const Constants norm = Constants{{3, c.hidden}}.addFloat(4, c.eps);
  for (uint32_t l = 0; l < c.layers; ++l) {
    const LayerWeights& L = w.layers[l];
    e.groups("k52", {at(s.x), L.attnNorm.binding(), at(s.normed)}, norm, 1, upTo(c.hidden, 1024));
    e.groups("k13", {at(s.normed), L.attnQ.binding(), at(s.q)}, {{3, c.qDim}, {4, c.hidden}}, c.qDim, 32);
    e.skipBarrier();
    e.groups("k13", {at(s.normed), L.attnK.binding(), at(s.k)}, {{3, c.kvDim}, {4, c.hidden}}, c.kvDim, 32);
    e.skipBarrier();
    e.groups("k13", {at(s.normed), L.attnV.binding(), at(s.v)}, {{3, c.kvDim}, {4, c.hidden}}, c.kvDim, 32);
    e.threads("k27", {at(s.q), L.attnQNorm.binding()}, Constants{{2, c.heads}, {3, c.headDim}}.addFloat(4, c.eps),
              c.heads);
    e.skipBarrier();
    e.threads("k27", {at(s.k), L.attnKNorm.binding()}, Constants{{2, c.kvHeads}, {3, c.headDim}}.addFloat(4, c.eps),
              c.kvHeads);
    e.threads("k9", {at(s.q)}, Constants{{1, pos}, {2, c.heads}, {3, c.headDim}}.addFloat(4, c.ropeBase),
              uint64_t{c.heads} * c.headDim / 2);
    e.skipBarrier();
    e.threads("k9", {at(s.k)}, Constants{{1, pos}, {2, c.kvHeads}, {3, c.headDim}}.addFloat(4, c.ropeBase),
              uint64_t{c.kvHeads} * c.headDim / 2);
    e.threads("k8", {at(s.k), at(cache.keys[l])}, {{2, pos}, {3, c.kvHeads}, {4, c.headDim}}, c.kvDim);
    e.skipBarrier();
    e.threads("k8", {at(s.v), at(cache.values[l])}, {{2, pos}, {3, c.kvHeads}, {4, c.headDim}}, c.kvDim);
    e.groups("k7", {at(s.q), at(cache.keys[l]), at(cache.values[l]), at(s.attnOut)},
             Constants{{4, pos + 1}, {5, c.heads}, {6, c.kvHeads}, {7, c.headDim}}.addFloat(8, scale), c.heads, 128);
    e.groups("k13", {at(s.attnOut), L.attnOutput.binding(), at(s.projOut)}, {{3, c.hidden}, {4, c.qDim}}, c.hidden,
             32);
    e.threads("k1", {at(s.x), at(s.projOut)}, {{2, c.hidden}}, c.hidden);
    e.groups("k52", {at(s.x), L.ffnNorm.binding(), at(s.normed)}, norm, 1, upTo(c.hidden, 1024));
    e.groups("k14", {at(s.normed), L.ffnGate.binding(), L.ffnUp.binding(), at(s.gate), at(s.up)},
             {{5, c.ffn}, {6, c.hidden}}, c.ffn, 32);
    e.threads("k53", {at(s.gate), at(s.up), at(s.gate)}, {{3, c.ffn}}, c.ffn);
    e.groups("k13", {at(s.gate), L.ffnDown.binding(), at(s.down)}, {{3, c.hidden}, {4, c.ffn}}, c.hidden, 32);
    e.threads("k1", {at(s.x), at(s.down)}, {{2, c.hidden}}, c.hidden);
  }
  e.groups("k52", {at(s.x), w.outputNorm.binding(), at(s.normed)}, norm, 1, upTo(c.hidden, 1024));
  e.groups("k66", {at(s.normed), w.codecHead.binding(), at(s.zeroBias), at(s.logits)},
           {{4, 1}, {5, c.hidden}, {6, c.vocab}}, c.vocab, 32);
  if (e.failure) return e.failure->text();
  return std::nullopt;
}

}  // namespace qtts
