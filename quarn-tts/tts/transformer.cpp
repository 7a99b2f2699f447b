/*
 * Records the compute work of transformer layers, either for one new position or for several rows
 * at once, and runs the talker's single-position step. In a layer the residual `x` is normed and
 * projected to query, key and value; query and key are normed and rotated, attention runs, and its
 * projection goes back into `x` before the feed-forward half does likewise. Scratch buffers hand
 * results from one dispatch to the next, so the order of dispatches matters, and skipBarrier marks
 * those that need not wait for the one before. The cache length is the new position and grows only
 * once the pass has finished.
 */
#include "quarn-tts/tts/transformer.h"

#include <cmath>

namespace qtts {
namespace {

// The values are matched to LayerShape by position. The first seven share one type, so a swapped
// pair would still compile; keep this list in the order of the struct.
template <class Config>
LayerShape shapeOf(const Config& c) {
  return {c.hidden, c.heads, c.kvHeads, c.headDim, c.qDim, c.kvDim, c.ffn, c.eps, c.ropeBase};
}

}  // namespace

LayerShape qttsLayerShape(const TalkerConfig& config) { return shapeOf(config); }
LayerShape qttsLayerShape(const PredictorConfig& config) { return shapeOf(config); }

// Sizes count floats for a single position. `vocab` is passed separately because only `logits` and
// `zeroBias` depend on it and the layer shape does not hold it.
ComputeResult<TalkerScratch> qttsStepScratchNew(ComputeContext& context, const LayerShape& c, uint32_t vocab) {
  TalkerScratch s;
  if (auto failed = newFloatBuffers(context, {{&s.x, c.hidden}, {&s.normed, c.hidden}, {&s.q, c.qDim},
                                              {&s.k, c.kvDim}, {&s.v, c.kvDim}, {&s.attnOut, c.qDim},
                                              {&s.projOut, c.hidden}, {&s.gate, c.ffn}, {&s.up, c.ffn},
                                              {&s.down, c.hidden}, {&s.logits, vocab}, {&s.zeroBias, vocab}}))
    return *failed;
  return s;
}

ComputeResult<TalkerScratch> qttsTalkerScratchNew(ComputeContext& context, const TalkerConfig& c) {
  return qttsStepScratchNew(context, qttsLayerShape(c), c.vocab);
}

// A talker without layers also counts as having no matrices, since the loop alone would accept it.
// The norms are not looked at, as loading fails without them.
bool qttsTalkerHasMatrices(const TalkerWeights& weights) {
  for (const LayerWeights& l : weights.layers)
    for (const TensorRef* m : {&l.attnQ, &l.attnK, &l.attnV, &l.attnOutput, &l.ffnGate, &l.ffnUp, &l.ffnDown})
      if (!m->present) return false;
  return !weights.layers.empty();
}

// A failure while encoding returns before the pass is finished and before the length grows, so the
// cache still counts the same positions and the next step would use the same row.
std::optional<std::string> qttsTalkerStep(const TalkerConfig& config, ComputeContext& context,
                                          const TalkerWeights& weights, KvCache& cache, const TalkerScratch& s) {
  ComputePass pass = context.beginPass();
  if (auto failure = qttsEncodeTalkerStep(config, pass, weights, cache, s)) return failure;
  pass.finish();
  ++cache.length;
  return std::nullopt;
}

void qttsEncodeLayerStep(Encoder& e, const LayerShape& c, const LayerWeights& L, const MatrixTypes& types,
                         const BufferRef& keys, const BufferRef& values, uint32_t pos, const TalkerScratch& s) {
  // One over the square root of the head width, which scales the attention scores: a headDim of 64
  // gives 0.125.
  const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(c.headDim)));
  // Parameter slots continue after the bound buffers: three buffers take 0 to 2, so the words
  // start at 3. Binding one more buffer to a dispatch therefore means renumbering its words. The
  // feed-forward norm below reuses this value.
  const Words norm = Words{{3, c.hidden}}.f(4, c.eps);
  e.groups("k52", {at(s.x), L.attnNorm.binding(), at(s.normed)}, norm, 1, upTo(c.hidden, 1024));
  e.product(types[0], at(s.normed), L.attnQ.binding(), at(s.q), c.qDim, c.hidden);
  // The three projections read the same `normed` and write separate buffers, so they may overlap.
  // The norm of `q` after them keeps its barrier because it reads their results.
  e.skipBarrier();
  e.product(types[1], at(s.normed), L.attnK.binding(), at(s.k), c.kvDim, c.hidden);
  e.skipBarrier();
  e.product(types[2], at(s.normed), L.attnV.binding(), at(s.v), c.kvDim, c.hidden);
  // Query and key are normed in place, one thread for each head of headDim values.
  e.threads("k27", {at(s.q), L.attnQNorm.binding()}, Words{{2, c.heads}, {3, c.headDim}}.f(4, c.eps), c.heads);
  e.skipBarrier();
  e.threads("k27", {at(s.k), L.attnKNorm.binding()}, Words{{2, c.kvHeads}, {3, c.headDim}}.f(4, c.eps), c.kvHeads);
  // Rotation also works in place and handles values in pairs, hence half as many threads as
  // values: 16 heads of 128 need 1024.
  e.threads("k9", {at(s.q)}, Words{{1, pos}, {2, c.heads}, {3, c.headDim}}.f(4, c.ropeBase),
            uint64_t{c.heads} * c.headDim / 2);
  e.skipBarrier();
  e.threads("k9", {at(s.k)}, Words{{1, pos}, {2, c.kvHeads}, {3, c.headDim}}.f(4, c.ropeBase),
            uint64_t{c.kvHeads} * c.headDim / 2);
  // Key and value go into row `pos` before attention, which reads them only from the cache. The
  // key is stored already rotated, so earlier rows never need rotating again.
  e.threads("k8", {at(s.k), at(keys)}, {{2, pos}, {3, c.kvHeads}, {4, c.headDim}}, c.kvDim);
  e.skipBarrier();
  e.threads("k8", {at(s.v), at(values)}, {{2, pos}, {3, c.kvHeads}, {4, c.headDim}}, c.kvDim);
  // Row `pos` was just written, so pos + 1 rows are valid: at position 0 the query attends to
  // itself alone.
  e.groups("k7", {at(s.q), at(keys), at(values), at(s.attnOut)},
           Words{{4, pos + 1}, {5, c.heads}, {6, c.kvHeads}, {7, c.headDim}}.f(8, scale), c.heads, 128);
  e.product(types[3], at(s.attnOut), L.attnOutput.binding(), at(s.projOut), c.hidden, c.qDim);
  e.threads("k1", {at(s.x), at(s.projOut)}, {{2, c.hidden}}, c.hidden);
  e.groups("k52", {at(s.x), L.ffnNorm.binding(), at(s.normed)}, norm, 1, upTo(c.hidden, 1024));
  // The fused kernels read both matrices as one type.
  const GgmlType gate = types[4], up = types[5];
  // Equal types are not enough: two Q4_0 matrices, or a Q8_0 gate with a Q4_K up, take the two
  // separate products.
  if (gate == up && (gate == GgmlType::Q8_0 || gate == GgmlType::Q4_K)) {
    e.groups(gate == GgmlType::Q8_0 ? "k14" : "k20",
             {at(s.normed), L.ffnGate.binding(), L.ffnUp.binding(), at(s.gate), at(s.up)}, {{5, c.ffn}, {6, c.hidden}},
             c.ffn, 32);
  } else {
    e.product(gate, at(s.normed), L.ffnGate.binding(), at(s.gate), c.ffn, c.hidden);
    e.skipBarrier();
    e.product(up, at(s.normed), L.ffnUp.binding(), at(s.up), c.ffn, c.hidden);
  }
  // The result overwrites `gate`, which the down projection then reads.
  e.threads("k53", {at(s.gate), at(s.up), at(s.gate)}, {{3, c.ffn}}, c.ffn);
  e.product(types[6], at(s.gate), L.ffnDown.binding(), at(s.down), c.hidden, c.ffn);
  e.threads("k1", {at(s.x), at(s.down)}, {{2, c.hidden}}, c.hidden);
}

// There is no buffer for `x` here, as the caller supplies the rows. Widening `rows` to size_t
// first keeps the products from wrapping at 32 bits.
ComputeResult<RowsScratch> qttsRowsScratchNew(ComputeContext& context, const LayerShape& c, uint32_t rows) {
  RowsScratch s;
  const size_t r = rows;
  if (auto failed = newFloatBuffers(context, {{&s.normed, r * c.hidden}, {&s.q, r * c.qDim}, {&s.k, r * c.kvDim},
                                              {&s.v, r * c.kvDim}, {&s.attn, r * c.qDim}, {&s.proj, r * c.hidden},
                                              {&s.gate, r * c.ffn}, {&s.up, r * c.ffn}, {&s.down, r * c.hidden}}))
    return *failed;
  return s;
}

namespace {

// One product per row, row p of `in` to row p of `out`. The products of
// different rows are independent, so only the first waits for what came
// before.
void perRow(Encoder& e, GgmlType type, const BufferRef& in, uint32_t inWidth, const TensorRef& weight,
            const BufferRef& out, uint32_t outWidth, uint32_t rows) {
  for (uint32_t p = 0; p < rows; ++p) {
    if (p) e.skipBarrier();
    // Offsets are in bytes, four to a float: row 2 of a 1024-wide buffer starts at 8192.
    e.product(type, at(in, size_t{p} * inWidth * 4), weight.binding(), at(out, size_t{p} * outWidth * 4), outWidth,
              inWidth);
  }
}

}  // namespace

// `P` must not exceed the rows of the scratch, of `x` or of the cache buffers. The cache's length
// is not touched here, so counting the filled rows is left to the caller.
void qttsEncodeLayerRows(Encoder& e, const LayerShape& c, const LayerWeights& L, const MatrixTypes& types,
                         const BufferRef& keys, const BufferRef& values, const BufferRef& x, uint32_t P,
                         const RowsScratch& s) {
  const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(c.headDim)));
  const Words norm = Words{{3, c.hidden}}.f(4, c.eps);
  e.groups("k31", {at(x), L.attnNorm.binding(), at(s.normed)}, norm, P, upTo(c.hidden, 1024));
  perRow(e, types[0], s.normed, c.hidden, L.attnQ, s.q, c.qDim, P);
  // perRow leaves the barrier before its first product to the caller; skipping it here lets the
  // key products overlap the query products.
  e.skipBarrier();
  perRow(e, types[1], s.normed, c.hidden, L.attnK, s.k, c.kvDim, P);
  e.skipBarrier();
  perRow(e, types[2], s.normed, c.hidden, L.attnV, s.v, c.kvDim, P);
  e.threads("k27", {at(s.q), L.attnQNorm.binding()}, Words{{2, P * c.heads}, {3, c.headDim}}.f(4, c.eps),
            uint64_t{P} * c.heads);
  e.threads("k27", {at(s.k), L.attnKNorm.binding()}, Words{{2, P * c.kvHeads}, {3, c.headDim}}.f(4, c.eps),
            uint64_t{P} * c.kvHeads);
  e.threads("k5", {at(s.q)}, Words{{1, P}, {2, c.heads}, {3, c.headDim}}.f(4, c.ropeBase).u(5, 0),
            uint64_t{P} * c.heads * c.headDim / 2);
  e.threads("k5", {at(s.k)}, Words{{1, P}, {2, c.kvHeads}, {3, c.headDim}}.f(4, c.ropeBase).u(5, 0),
            uint64_t{P} * c.kvHeads * c.headDim / 2);
  // Copied after the rotation, so these rows hold the same kind of keys as a single step stores.
  // They serve later steps; the attention below reads `s.k` and `s.v` directly.
  e.threads("k25", {at(s.k), at(keys)}, {{2, 0}, {3, P * c.kvDim}}, uint64_t{P} * c.kvDim);
  e.threads("k25", {at(s.v), at(values)}, {{2, 0}, {3, P * c.kvDim}}, uint64_t{P} * c.kvDim);
  e.groups("k4", {at(s.q), at(s.k), at(s.v), at(s.attn)},
           Words{{4, P}, {5, c.heads}, {6, c.kvHeads}, {7, c.headDim}}.f(8, scale), uint64_t{P} * c.heads, 32);
  perRow(e, types[3], s.attn, c.qDim, L.attnOutput, s.proj, c.hidden, P);
  e.threads("k1", {at(x), at(s.proj)}, {{2, P * c.hidden}}, uint64_t{P} * c.hidden);
  e.groups("k31", {at(x), L.ffnNorm.binding(), at(s.normed)}, norm, P, upTo(c.hidden, 1024));
  // Gate and up stay separate products here whatever their types, because the fused form is used
  // only by the single-position step.
  perRow(e, types[4], s.normed, c.hidden, L.ffnGate, s.gate, c.ffn, P);
  e.skipBarrier();
  perRow(e, types[5], s.normed, c.hidden, L.ffnUp, s.up, c.ffn, P);
  e.threads("k53", {at(s.gate), at(s.up), at(s.gate)}, {{3, P * c.ffn}}, uint64_t{P} * c.ffn);
  perRow(e, types[6], s.gate, c.ffn, L.ffnDown, s.down, c.hidden, P);
  e.threads("k1", {at(x), at(s.down)}, {{2, P * c.hidden}}, uint64_t{P} * c.hidden);
}

std::optional<std::string> qttsEncodeTalkerStep(const TalkerConfig& c, ComputePass& pass, const TalkerWeights& w,
                                                const KvCache& cache, const TalkerScratch& s) {
  // The new row's index is the length itself, so it must be below the capacity: a capacity of 2
  // admits steps at lengths 0 and 1. All three checks come before the first dispatch, so a refusal
  // records nothing in the pass.
  if (cache.length >= cache.capacity)
    return "kv cache full: " + std::to_string(cache.capacity) + " positions";
  if (!qttsTalkerHasMatrices(w)) return std::string(kStrippedTalkerText);
  if (cache.keys.size() < c.layers || cache.kvDim != c.kvDim) return std::string("kv cache does not fit the talker");
  const LayerShape shape = qttsLayerShape(c);
  Encoder e{pass, std::nullopt};
  // All layers share one scratch and the same position. Only `x` carries state from layer to
  // layer, so they must be recorded in order.
  for (uint32_t l = 0; l < c.layers; ++l)
    qttsEncodeLayerStep(e, shape, w.layers[l], kTalkerMatrixTypes, cache.keys[l], cache.values[l], cache.length, s);
  e.groups("k52", {at(s.x), w.outputNorm.binding(), at(s.normed)}, Words{{3, c.hidden}}.f(4, c.eps), 1,
           upTo(c.hidden, 1024));
  e.groups("k66", {at(s.normed), w.codecHead.binding(), at(s.zeroBias), at(s.logits)},
           {{4, 1}, {5, c.hidden}, {6, c.vocab}}, c.vocab, 32);
  // The encoder's failure is read once, after all dispatches, instead of after each one.
  return e.failure;
}

}  // namespace qtts
