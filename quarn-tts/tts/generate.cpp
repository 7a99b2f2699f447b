/*
 * Turns the text tokens of one utterance into codec frames: it embeds the text stream and the
 * prompt, runs the prompt through the talker, then loops one talker step per sampled code. A step
 * sums the newest frame's sixteen code embeddings and one text row into the talker's input, runs
 * the talker, masks and samples code 0, and hands it with the normalised state to the code
 * predictor. The cache, scratch buffers and growing result carry over between steps, so the order
 * inside a step matters. Errors travel back as text.
 */
#include "quarn-tts/tts/generate.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "quarn-tts/tts/dispatch.h"
#include "quarn-tts/tts/predictor.h"
#include "quarn-tts/tts/prompt_pass.h"
#include "quarn-tts/tts/sampling.h"
#include "quarn-tts/tts/transformer.h"

namespace qtts {
namespace {

using Failure = std::string;

// `first` and `count` are in floats, four bytes each. The pass writing the buffer must have
// finished before this copy.
std::vector<float> floatsAt(const BufferRef& buffer, size_t first, size_t count) {
  std::vector<float> values(count);
  std::memcpy(values.data(), buffer->contents() + first * 4, count * 4);
  return values;
}

// Runs what `encode` records in one pass and waits for it.
template <class Encode>
std::optional<Failure> runPass(ComputeContext& context, Encode&& encode) {
  ComputePass pass = context.beginPass();
  Encoder e{pass, std::nullopt};
  encode(e);
  // A recording failure returns before finish(), so the caller must not read the pass's outputs.
  if (e.failure) return e.failure;
  pass.finish();
  return std::nullopt;
}

}  // namespace

std::vector<uint32_t> qttsTrailingTextTokens(std::span<const uint32_t> textTokens) {
  std::vector<uint32_t> stream;
  if (!textTokens.empty()) stream.assign(textTokens.begin() + 1, textTokens.end());
  stream.push_back(kTextStreamEnd);
  return stream;
}

// The strict comparison keeps the lower index on a tie. A NaN at index 0 is never beaten, because
// comparing with it is false; a later NaN never wins.
uint32_t qttsArgmax(std::span<const float> values, size_t count) {
  uint32_t best = 0;
  for (size_t i = 1; i < count; ++i)
    if (values[i] > values[best]) best = static_cast<uint32_t>(i);
  return best;
}

uint32_t qttsFirstFrameCode(std::span<const float> logits, uint32_t vocab) {
  // With 3072 codes the search ends at 2048, which already leaves out stop code 2150; the explicit
  // test below matters from 3175 codes up.
  const uint32_t end = vocab >= kMaskedBand ? vocab - kMaskedBand : vocab;
  std::optional<uint32_t> best;
  for (uint32_t i = 0; i < end; ++i) {
    // A NaN accepted as the first best could never be replaced.
    if (i == kStopCode || std::isnan(logits[i])) continue;
    if (!best || logits[i] > logits[*best]) best = i;
  }
  // Nothing is left to choose when the eligible logits are all NaN, or when the vocabulary is
  // exactly 1024 codes and `end` is 0.
  return best ? *best : qttsArgmax(logits, vocab);
}

void qttsMaskBand(std::span<float> logits, uint32_t vocab) {
  // Below 1024 the unsigned subtraction would wrap.
  if (vocab < kMaskedBand) return;
  for (uint32_t i = vocab - kMaskedBand; i < vocab; ++i)
    if (i != kStopCode) logits[i] = -std::numeric_limits<float>::infinity();
}

std::mutex& qttsGenerationLock() {
  static std::mutex lock;
  return lock;
}

vexa::Expected<BufferRef, std::string> qttsEmbedPromptItems(std::span<const PromptItem> items, uint32_t hidden,
                                                            uint32_t textHidden, ComputeContext& context,
                                                            const TalkerWeights& w) {
  BufferRef out, a, b, c, d;
  // The four work rows a to d are reused for each item, which relies on runPass waiting for its
  // pass.
  if (auto failed = newFloatBuffers(
          context, {{&out, items.size() * hidden}, {&a, textHidden}, {&b, textHidden}, {&c, hidden}, {&d, hidden}}))
    return failed->text();
  for (size_t i = 0; i < items.size(); ++i) {
    const PromptItem& item = items[i];
    const size_t rowOffset = i * hidden * 4;
    const bool hasText = item.hasTextToken == 1, hasCodec = item.hasCodecToken == 1;
    // The tables are bound inside the whole mapped file, where a row past
    // a table's end would be another tensor's bytes.
    if (hasText && item.textToken >= w.textEmbd.rows)
      return "text token " + std::to_string(item.textToken) + " outside the text embedding's " +
             std::to_string(w.textEmbd.rows) + " rows";
    if (hasCodec && item.codecToken >= w.codecEmbd.rows)
      return "codec token " + std::to_string(item.codecToken) + " outside the talker's " +
             std::to_string(w.codecEmbd.rows) + " codes";
    // The codec part is added in place, so an item without text must start from zeros.
    std::memset(out->mutableContents() + rowOffset, 0, size_t{hidden} * 4);
    if (hasText) {
      auto failed = runPass(context, [&](Encoder& e) {
        e.threads(w.textEmbdIsQ8_0 ? "k55" : "k54", {w.textEmbd.binding(), at(a)},
                  {{2, item.textToken}, {3, textHidden}}, textHidden);
        e.product(GgmlType::Q8_0, at(a), w.textProjFc1Weight.binding(), at(b), textHidden, textHidden);
        e.threads("k1", {at(b), w.textProjFc1Bias.binding()}, {{2, textHidden}}, textHidden);
      });
      if (failed) return *failed;
      float* values = b->floats();
      // SiLU, x / (1 + e^-x), done on the CPU between two passes: 2 becomes about 1.76. A very
      // negative x divides by infinity and gives zero, the right limit.
      for (uint32_t k = 0; k < textHidden; ++k) values[k] = values[k] / (1.0f + std::exp(-values[k]));
      failed = runPass(context, [&](Encoder& e) {
        e.product(GgmlType::Q8_0, at(b), w.textProjFc2Weight.binding(), at(c), hidden, textHidden);
        e.threads("k1", {at(c), w.textProjFc2Bias.binding()}, {{2, hidden}}, hidden);
        // This offset counts floats while rowOffset counts bytes: for item 2 at width 1024 they
        // are 2048 and 8192.
        e.threads("k25", {at(c), at(out)}, {{2, static_cast<uint32_t>(i * hidden)}, {3, hidden}}, hidden);
      });
      if (failed) return *failed;
    }
    if (hasCodec) {
      auto failed = runPass(context, [&](Encoder& e) {
        e.threads("k54", {w.codecEmbd.binding(), at(d)}, {{2, item.codecToken}, {3, hidden}}, hidden);
        e.threads("k1", {at(out, rowOffset), at(d)}, {{2, hidden}}, hidden);
      });
      if (failed) return *failed;
    }
  }
  return out;
}

vexa::Expected<GenerationResult, std::string> qttsGenerateCodes(
    std::span<const uint32_t> textTokens, uint32_t languageId, bool seedGiven, uint64_t seed,
    const TalkerConfig& tc, const PredictorConfig& pc, ComputeContext& context, const TalkerWeights& talker,
    const PredictorWeights& predictor, const GenerationHooks& hooks) {
  if (textTokens.empty()) return Failure("no text tokens to speak");
  // The predictor reads the talker's state, and its code tables are indexed below with the
  // talker's width.
  if (pc.hidden != tc.hidden) return Failure("the predictor's width differs from the talker's");
  const uint32_t hidden = tc.hidden, vocab = tc.vocab;

  const std::vector<uint32_t> stream = qttsTrailingTextTokens(textTokens);
  const std::vector<PromptItem> prompt = qttsBuildPrompt(textTokens, languageId);
  std::vector<PromptItem> textItems;
  for (uint32_t token : stream) textItems.push_back({1, token, 0, 0});
  // The pad row goes last, so three tokens give stream rows 0 to 2 and the pad in row 3.
  textItems.push_back({1, kTextPadToken, 0, 0});
  auto textRows = qttsEmbedPromptItems(textItems, hidden, tc.textHidden, context, talker);
  if (!textRows) return textRows.error();
  auto promptRows = qttsEmbedPromptItems(prompt, hidden, tc.textHidden, context, talker);
  if (!promptRows) return promptRows.error();
  const std::vector<float> streamHost = floatsAt(*textRows, 0, stream.size() * hidden);
  const std::vector<float> padHost = floatsAt(*textRows, stream.size() * hidden, hidden);

  const auto P = static_cast<uint32_t>(prompt.size());
  // The cache never grows, so its room is fixed here: at most 800 sampled steps follow, within the
  // 816 spare positions.
  auto prefill = qttsPromptPass(*promptRows, P, tc, context, talker, P + kCacheRoomAfterPrompt);
  if (!prefill) return prefill.error();
  KvCache& cache = prefill->cache;

  // Held until return, hooks included. The mutex is not recursive, so a hook must not start
  // another generation on this thread.
  std::lock_guard loop(qttsGenerationLock());
  auto scratch = qttsTalkerScratchNew(context, tc);
  if (!scratch) return scratch.error().text();
  const TalkerScratch& s = *scratch;
  GenerationResult result;
  result.promptPositions = P;

  // The prompt's last hidden state goes through the output norm and codec head here, filling the
  // same buffers later steps read.
  std::memcpy(s.x->mutableContents(), prefill->lastHidden.data(), size_t{hidden} * 4);
  if (auto failed = runPass(context, [&](Encoder& e) {
        e.groups("k52", {at(s.x), talker.outputNorm.binding(), at(s.normed)}, Words{{3, hidden}}.f(4, tc.eps), 1,
                 upTo(hidden, 1024));
        e.groups("k66", {at(s.normed), talker.codecHead.binding(), at(s.zeroBias), at(s.logits)},
                 {{4, 1}, {5, hidden}, {6, vocab}}, vocab, 32);
      }))
    return *failed;
  std::vector<float> normed = floatsAt(s.normed, 0, hidden), logits = floatsAt(s.logits, 0, vocab);

  auto predictorScratch = qttsPredictorScratchNew(pc, context);
  if (!predictorScratch) return predictorScratch.error().text();
  // Code 0 then the predictor's fifteen, into the result and to the hook.
  auto completeFrame = [&](uint32_t code0) -> std::optional<Failure> {
    // `normed` is captured by reference and must hold the state of the step that produced code0.
    auto codes = qttsPredictCodes(normed, code0, pc, context, predictor, talker.codecEmbd, *predictorScratch);
    if (!codes) return codes.error();
    CodecFrame frame{code0};
    std::copy(codes->begin(), codes->end(), frame.begin() + 1);
    // firstCodes doubles as the sampler's history, so it grows in step with frames.
    result.firstCodes.push_back(code0);
    result.frames.push_back(frame);
    if (hooks.onFrame) hooks.onFrame(frame);
    return std::nullopt;
  };
  auto finished = [&](GenerationResult& r) {
    r.cachePositions = cache.length;
    r.cacheCapacity = cache.capacity;
    return std::move(r);
  };
  // The first code is picked by largest logit, not drawn: neither the seed nor beforeDraw touches
  // it.
  if (auto failed = completeFrame(qttsFirstFrameCode(logits, vocab))) return *failed;
  if (hooks.keepGoing && !hooks.keepGoing()) return finished(result);

  SamplerState sampler = qttsSamplerState(seedGiven ? seed : 0);
  auto streamRows = context.bufferFromSlice(streamHost);
  auto padRow = context.bufferFromSlice(padHost);
  BufferRef codeRow;
  if (!streamRows) return streamRows.error().text();
  if (!padRow) return padRow.error().text();
  if (auto failed = newFloatBuffers(context, {{&codeRow, hidden}})) return failed->text();

  for (uint32_t step = 0; step < kMaxSampledSteps; ++step) {
    // This reference dies at the next push_back in completeFrame, so it is used only for building
    // the input.
    const CodecFrame& newest = result.frames.back();
    // The input is a running sum of seventeen rows, so the last step's must be cleared.
    std::memset(s.x->mutableContents(), 0, size_t{hidden} * 4);
    if (auto failed = runPass(context, [&](Encoder& e) {
          e.threads("k54", {talker.codecEmbd.binding(), at(codeRow)}, {{2, newest[0]}, {3, hidden}}, hidden);
          e.threads("k1", {at(s.x), at(codeRow)}, {{2, hidden}}, hidden);
          for (uint32_t j = 1; j < 16; ++j)
            e.threads("k1", {at(s.x), at(predictor.codecEmbd[j - 1], size_t{newest[j]} * hidden * 4)}, {{2, hidden}},
                      hidden);
          // With three tokens, steps 0 to 2 read the stream and step 3 onwards reads the pad row.
          const bool text = step < stream.size();
          e.threads("k1", {at(s.x), text ? at(*streamRows, size_t{step} * hidden * 4) : at(*padRow)}, {{2, hidden}},
                    hidden);
        }))
      return *failed;
    if (auto failed = qttsTalkerStep(tc, context, talker, cache, s)) return *failed;
    // Refreshed before completeFrame, which would otherwise predict from the previous step's
    // state.
    normed = floatsAt(s.normed, 0, hidden);
    logits = floatsAt(s.logits, 0, vocab);
    qttsMaskBand(logits, vocab);
    if (hooks.beforeDraw) hooks.beforeDraw(logits, result.firstCodes);
    const uint32_t code = qttsSampleToken(logits, vocab, result.firstCodes, sampler);
    // The stop code makes no frame, though its step already fills a cache position.
    if (code == kStopCode) break;
    if (auto failed = completeFrame(code)) return *failed;
    if (hooks.keepGoing && !hooks.keepGoing()) break;
  }
  return finished(result);
}

}  // namespace qtts
