/*
 * Turns a talker state and code 0 into the remaining fifteen codes of a frame by running a small
 * transformer on the compute device. The two inputs fill positions 0 and 1, which go through the
 * layers together, and head 0 reads position 1 to give code 1. Each later step embeds the code
 * just chosen, runs the layers for one position against the shared key and value cache, and picks
 * the next code. The scratch must come from the same configuration, and a run rewrites it from
 * position 0.
 */
#include "quarn-tts/tts/predictor.h"

#include <cstring>

#include "quarn-tts/tts/dispatch.h"

namespace qtts {
namespace {

// A run writes positions 0 to 15, so this must stay at 16 or more.
constexpr uint32_t kCacheRows = 20;

// Row 0 of x (`hidden` floats) through the output norm and head `head`;
// the largest logit's index lands at codes[index].
void encodeHead(Encoder& e, const PredictorConfig& c, const PredictorWeights& w, const PredictorScratch& s,
                uint32_t head, uint32_t index) {
  e.groups("k52", {at(s.step.x), w.outputNorm.binding(), at(s.step.normed)}, Words{{3, c.hidden}}.f(4, c.eps), 1,
           upTo(c.hidden, 1024));
  e.groups("k66", {at(s.step.normed), at(w.lmHead[head]), at(s.step.zeroBias), at(s.step.logits)},
           {{4, 1}, {5, c.hidden}, {6, c.vocab}}, c.vocab, 32);
  // The offset is in bytes: index 14 lands at byte 56, the last of the fifteen codes.
  e.groups("k10", {at(s.step.logits), at(s.codes, size_t{index} * 4)}, {{2, c.vocab}}, 1, 256);
}

}  // namespace

ComputeResult<PredictorScratch> qttsPredictorScratchNew(const PredictorConfig& c, ComputeContext& context) {
  PredictorScratch s;
  const LayerShape shape = qttsLayerShape(c);
  auto cache = qttsKvCacheNew(context, c.layers, kCacheRows, c.kvHeads, c.headDim);
  if (!cache) return cache.error();
  s.cache = std::move(*cache);
  auto step = qttsStepScratchNew(context, shape, c.vocab);
  if (!step) return step.error();
  s.step = std::move(*step);
  auto pair = qttsRowsScratchNew(context, shape, 2);
  if (!pair) return pair.error();
  s.pair = std::move(*pair);
  // The codes are four bytes each, as floats are.
  if (auto failed = newFloatBuffers(
          context, {{&s.pairRows, size_t{2} * c.hidden}, {&s.code0Row, c.hidden}, {&s.codes, kPredictedCodes}}))
    return *failed;
  return s;
}

vexa::Expected<std::array<uint32_t, kPredictedCodes>, std::string> qttsPredictCodes(
    std::span<const float> talkerState, uint32_t code0, const PredictorConfig& c, ComputeContext& context,
    const PredictorWeights& w, const TensorRef& talkerCodecEmbd, PredictorScratch& s) {
  if (talkerState.size() < c.hidden) return std::string("talker state shorter than the predictor's width");
  // The passes below index these arrays without further checks, so a model with too few layers or
  // heads has to stop here.
  if (w.layers.size() < c.layers || w.codecEmbd.size() < kPredictedCodes || w.lmHead.size() < kPredictedCodes ||
      s.cache.keys.size() < c.layers)
    return std::string("predictor weights do not fit its configuration");
  if (code0 >= talkerCodecEmbd.rows)
    return "code " + std::to_string(code0) + " outside the talker's " + std::to_string(talkerCodecEmbd.rows) + " codes";
  const size_t row = size_t{c.hidden} * 4;
  // Whatever length the last run left is dropped, and the rows are filled again from position 0.
  s.cache.length = 0;
  std::memcpy(s.pairRows->mutableContents(), talkerState.data(), row);

  {  // the talker's embedding of code 0 becomes position 1
    ComputePass pass = context.beginPass();
    Encoder e{pass, std::nullopt};
    e.threads("k54", {talkerCodecEmbd.binding(), at(s.code0Row)}, {{2, code0}, {3, c.hidden}}, c.hidden);
    if (e.failure) return *e.failure;
    pass.finish();
    // This copy runs on the host, so it must follow the end of the pass that writes code0Row.
    std::memcpy(s.pairRows->mutableContents() + row, s.code0Row->contents(), row);
  }
  const LayerShape shape = qttsLayerShape(c);
  {  // positions 0 and 1 together
    ComputePass pass = context.beginPass();
    Encoder e{pass, std::nullopt};
    for (uint32_t l = 0; l < c.layers; ++l)
      qttsEncodeLayerRows(e, shape, w.layers[l].weights, w.layers[l].types, s.cache.keys[l], s.cache.values[l],
                          s.pairRows, 2, s.pair);
    if (e.failure) return *e.failure;
    pass.finish();
    s.cache.length = 2;
  }
  {  // code 1 from position 1
    // The layers worked in place, so the second row of pairRows, `row` bytes in, now holds the
    // output for position 1 that encodeHead expects in step.x.
    std::memcpy(s.step.x->mutableContents(), s.pairRows->contents() + row, row);
    ComputePass pass = context.beginPass();
    Encoder e{pass, std::nullopt};
    encodeHead(e, c, w, s, 0, 0);
    if (e.failure) return *e.failure;
    pass.finish();
  }
  {  // codes 2 to 15: each chosen code is read on the device by the next gather
    ComputePass pass = context.beginPass();
    Encoder e{pass, std::nullopt};
    // Step i reads code i at codes[i - 1] and writes code i + 1 at codes[i]. The last step, i =
    // 14, runs position 15, reads codes[13] and gives code 15.
    for (uint32_t i = 1; i < kPredictedCodes; ++i) {
      const uint32_t pos = i + 1;
      e.threads("k11", {at(w.codecEmbd[i - 1]), at(s.codes, size_t{i - 1} * 4), at(s.step.x)}, {{3, c.hidden}},
                c.hidden);
      for (uint32_t l = 0; l < c.layers; ++l)
        qttsEncodeLayerStep(e, shape, w.layers[l].weights, w.layers[l].types, s.cache.keys[l], s.cache.values[l],
                            pos, s.step);
      encodeHead(e, c, w, s, i, i);
    }
    if (e.failure) return *e.failure;
    pass.finish();
    // Two positions from the first pass and fourteen from this one make 16.
    s.cache.length += kPredictedCodes - 1;
  }
  std::array<uint32_t, kPredictedCodes> codes{};
  std::memcpy(codes.data(), s.codes->contents(), sizeof codes);
  return codes;
}

}  // namespace qtts
