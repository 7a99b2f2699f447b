#include "quarn-tts/tts/prompt_pass.h"

#include <cmath>
#include <cstring>

#include "quarn-tts/gguf/gguf_convert.h"
#include "quarn-tts/tts/transformer.h"

namespace qtts {
namespace {

struct PrefillSlot {
  QttsPrefillCallback callback = nullptr;
  void* context = nullptr;
  uint64_t maxLength = 0;
};

PrefillSlot& slot() {
  static PrefillSlot s;
  return s;
}

constexpr float kMasked = -1000000000.0f;

uint64_t upTo(uint64_t n, uint64_t limit) { return std::min<uint64_t>(std::max<uint64_t>(n, 1), limit); }

// Four-byte constants by argument index; the list points into this object
// only when asked for, so a copy is as good as the original.
struct Words {
  uint32_t indices[8]{};
  uint32_t words[8]{};
  mutable KernelConstant list[8]{};
  size_t count = 0;
  Words& u(uint32_t index, uint32_t word) {
    indices[count] = index;
    words[count++] = word;
    return *this;
  }
  Words& f(uint32_t index, float value) { return u(index, std::bit_cast<uint32_t>(value)); }
  std::span<const KernelConstant> span() const {
    for (size_t i = 0; i < count; ++i) list[i] = {indices[i], &words[i], 4};
    return {list, count};
  }
};

struct Encoder {
  ComputePass pass;
  std::optional<ComputeError> failure;

  void groups(std::string_view kernel, std::initializer_list<BufferBinding> buffers, const Words& c, uint64_t count,
              uint64_t threads) {
    if (failure) return;
    failure = pass.dispatchThreadgroupsAt(kernel, std::span(buffers.begin(), buffers.size()), c.span(), {count},
                                          {threads});
  }
  void threads(std::string_view kernel, std::initializer_list<BufferBinding> buffers, const Words& c, uint64_t count) {
    if (failure) return;
    failure = pass.dispatchThreadsAt(kernel, std::span(buffers.begin(), buffers.size()), c.span(), {count},
                                     {upTo(count, 256)});
  }
  // One Q8_0 product per position, row p of `in` to row p of `out`. The
  // products of different positions are independent, so only the first
  // waits for what came before.
  void perPosition(const BufferRef& in, uint32_t inWidth, const TensorRef& weight, const BufferRef& out,
                   uint32_t outWidth, uint32_t positions) {
    for (uint32_t p = 0; p < positions; ++p) {
      if (p) pass.skipNextBarrier();
      groups("k13",
             {{in, size_t{p} * inWidth * 4}, weight.binding(), {out, size_t{p} * outWidth * 4}},
             Words{}.u(3, outWidth).u(4, inWidth), outWidth, 32);
    }
  }
};

BufferBinding at(const BufferRef& buffer) { return {buffer, 0}; }

}  // namespace

std::mutex& qttsPrefillLock() {
  static std::mutex lock;
  return lock;
}

PrefillOutcome qttsPromptPass(const BufferRef& embeddings, uint32_t positions, const TalkerConfig& config,
                              ComputeContext& context, const TalkerWeights& weights, uint32_t capacity) {
  {
    std::lock_guard guard(qttsPrefillLock());
    if (slot().callback) return qttsPrefillWithCallback(embeddings, positions, config, context, weights, capacity);
  }
  return qttsPrefillOnGpu(embeddings, positions, config, context, weights, capacity);
}

PrefillOutcome qttsPrefillWithCallback(const BufferRef& embeddings, uint32_t positions, const TalkerConfig& c,
                                       ComputeContext& context, const TalkerWeights&, uint32_t capacity) {
  const PrefillSlot s = slot();
  const uint64_t S = s.maxLength, P = positions;
  if (P > S) return std::string("e1");
  if (P == 0 || P > capacity || embeddings->length() < P * c.hidden * 4)
    return std::string("prompt does not fit: ") + std::to_string(P) + " positions";
  std::vector<float> input(S * c.hidden, 0.0f);
  std::memcpy(input.data(), embeddings->contents(), P * c.hidden * 4);
  std::vector<float> mask(S * S, kMasked);
  for (uint64_t i = 0; i < P; ++i)
    for (uint64_t j = 0; j <= i; ++j) mask[i * S + j] = 0.0f;
  std::vector<uint16_t> hidden(S * c.hidden, 0);
  std::vector<uint16_t> keys(uint64_t{c.layers} * S * c.kvDim, 0);
  std::vector<uint16_t> values(keys.size(), 0);
  const int32_t status = s.callback(s.context, input.data(), mask.data(), static_cast<int64_t>(S), hidden.data(),
                                    keys.data(), values.data());
  if (status != 0) return "e3 rc=" + std::to_string(status);

  auto cache = qttsKvCacheNew(context, c.layers, capacity, c.kvHeads, c.headDim);
  if (!cache) return cache.error().text();
  for (uint32_t l = 0; l < c.layers; ++l) {
    const size_t block = size_t{l} * S * c.kvDim;
    float* k = cache->keys[l]->floats();
    float* v = cache->values[l]->floats();
    for (size_t i = 0; i < P * c.kvDim; ++i) {
      k[i] = qttsHalfToFloat(keys[block + i]);
      v[i] = qttsHalfToFloat(values[block + i]);
    }
  }
  cache->length = positions;
  PrefillResult result{std::move(*cache), std::vector<float>(c.hidden)};
  for (uint32_t i = 0; i < c.hidden; ++i) result.lastHidden[i] = qttsHalfToFloat(hidden[(P - 1) * c.hidden + i]);
  return result;
}

PrefillOutcome qttsPrefillOnGpu(const BufferRef& embeddings, uint32_t positions, const TalkerConfig& c,
                                ComputeContext& context, const TalkerWeights& w, uint32_t capacity) {
  if (!qttsTalkerHasMatrices(w)) return std::string(kStrippedTalkerText);
  const uint32_t P = positions;
  if (P == 0 || P > capacity || !embeddings->writable() || embeddings->length() < uint64_t{P} * c.hidden * 4)
    return std::string("prompt does not fit: ") + std::to_string(P) + " positions";
  auto cache = qttsKvCacheNew(context, c.layers, capacity, c.kvHeads, c.headDim);
  if (!cache) return cache.error().text();

  BufferRef normed, q, k, v, attn, proj, gate, up, down;
  struct Entry {
    BufferRef* into;
    uint32_t width;
  };
  for (auto [into, width] : {Entry{&normed, c.hidden}, Entry{&q, c.qDim}, Entry{&k, c.kvDim}, Entry{&v, c.kvDim},
                             Entry{&attn, c.qDim}, Entry{&proj, c.hidden}, Entry{&gate, c.ffn}, Entry{&up, c.ffn},
                             Entry{&down, c.hidden}}) {
    auto buffer = context.newBuffer(size_t{P} * width * 4);
    if (!buffer) return buffer.error().text();
    *into = *buffer;
  }
  const BufferRef& x = embeddings;
  const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(c.headDim)));
  Encoder e{context.beginPass(), std::nullopt};
  const Words norm = Words{}.u(3, c.hidden).f(4, c.eps);
  for (uint32_t l = 0; l < c.layers; ++l) {
    const LayerWeights& L = w.layers[l];
    e.groups("k31", {at(x), L.attnNorm.binding(), at(normed)}, norm, P, upTo(c.hidden, 1024));
    e.perPosition(normed, c.hidden, L.attnQ, q, c.qDim, P);
    e.pass.skipNextBarrier();
    e.perPosition(normed, c.hidden, L.attnK, k, c.kvDim, P);
    e.pass.skipNextBarrier();
    e.perPosition(normed, c.hidden, L.attnV, v, c.kvDim, P);
    e.threads("k27", {at(q), L.attnQNorm.binding()}, Words{}.u(2, P * c.heads).u(3, c.headDim).f(4, c.eps),
              uint64_t{P} * c.heads);
    e.threads("k27", {at(k), L.attnKNorm.binding()}, Words{}.u(2, P * c.kvHeads).u(3, c.headDim).f(4, c.eps),
              uint64_t{P} * c.kvHeads);
    e.threads("k5", {at(q)}, Words{}.u(1, P).u(2, c.heads).u(3, c.headDim).f(4, c.ropeBase).u(5, 0),
              uint64_t{P} * c.heads * c.headDim / 2);
    e.threads("k5", {at(k)}, Words{}.u(1, P).u(2, c.kvHeads).u(3, c.headDim).f(4, c.ropeBase).u(5, 0),
              uint64_t{P} * c.kvHeads * c.headDim / 2);
    e.threads("k25", {at(k), at(cache->keys[l])}, Words{}.u(2, 0).u(3, P * c.kvDim), uint64_t{P} * c.kvDim);
    e.threads("k25", {at(v), at(cache->values[l])}, Words{}.u(2, 0).u(3, P * c.kvDim), uint64_t{P} * c.kvDim);
    e.groups("k4", {at(q), at(k), at(v), at(attn)},
             Words{}.u(4, P).u(5, c.heads).u(6, c.kvHeads).u(7, c.headDim).f(8, scale), uint64_t{P} * c.heads, 32);
    e.perPosition(attn, c.qDim, L.attnOutput, proj, c.hidden, P);
    e.threads("k1", {at(x), at(proj)}, Words{}.u(2, P * c.hidden), uint64_t{P} * c.hidden);
    e.groups("k31", {at(x), L.ffnNorm.binding(), at(normed)}, norm, P, upTo(c.hidden, 1024));
    e.perPosition(normed, c.hidden, L.ffnGate, gate, c.ffn, P);
    e.pass.skipNextBarrier();
    e.perPosition(normed, c.hidden, L.ffnUp, up, c.ffn, P);
    e.threads("k53", {at(gate), at(up), at(gate)}, Words{}.u(3, P * c.ffn), uint64_t{P} * c.ffn);
    e.perPosition(gate, c.ffn, L.ffnDown, down, c.hidden, P);
    e.threads("k1", {at(x), at(down)}, Words{}.u(2, P * c.hidden), uint64_t{P} * c.hidden);
  }
  if (e.failure) return e.failure->text();
  e.pass.finish();
  cache->length = P;
  PrefillResult result{std::move(*cache), std::vector<float>(c.hidden)};
  std::memcpy(result.lastHidden.data(), x->contents() + size_t{P - 1} * c.hidden * 4, size_t{c.hidden} * 4);
  return result;
}

}  // namespace qtts

extern "C" void qtts_set_ane_prefill(QttsPrefillCallback callback, void* context, uint32_t max_prompt_length) {
  std::lock_guard guard(qtts::qttsPrefillLock());
  qtts::slot() = {callback, context, callback ? max_prompt_length : 0};
}
