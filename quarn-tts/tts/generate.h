#pragma once
// Talker generation: the text tokens of one utterance become codec frames.
// The talker gives each frame's first code, one frame per step, reading one
// more text token per step (the pad token once the text is used up); the
// code predictor fills the other fifteen; the sampler draws every first code
// after the first frame's until it draws the stop code or 800 steps are done.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/tts/config.h"
#include "quarn-tts/tts/talker_prompt.h"
#include "quarn-tts/tts/weights.h"

namespace qtts {

inline constexpr uint32_t kStopCode = 2150;
inline constexpr uint32_t kTextStreamEnd = 151673;
inline constexpr uint32_t kTextPadToken = 151671;
inline constexpr uint32_t kMaxSampledSteps = 800;
// The codes at the top of the talker's vocabulary that are never drawn,
// the stop code excepted.
inline constexpr uint32_t kMaskedBand = 1024;
inline constexpr uint32_t kCacheRoomAfterPrompt = 816;

using CodecFrame = std::array<uint32_t, 16>;

struct GenerationResult {
  std::vector<uint32_t> firstCodes;
  std::vector<CodecFrame> frames;
  // The talker's cache at the end: the prompt's positions, the positions
  // filled, and its fixed room.
  uint32_t promptPositions = 0;
  uint32_t cachePositions = 0;
  uint32_t cacheCapacity = 0;
};

// Seen from the generating thread while it holds the generation lock.
struct GenerationHooks {
  // Every frame the moment it is complete, the first one included.
  std::function<void(const CodecFrame& frame)> onFrame;
  // Asked after every frame, once onFrame has seen it: false ends the
  // generation there, with the frames made so far.
  std::function<bool()> keepGoing;
  // Before every draw: the logits as the sampler gets them (the band
  // masked) and the history it gets.
  std::function<void(std::span<const float> logits, std::span<const uint32_t> history)> beforeDraw;
};

// All the text tokens but the first, then kTextStreamEnd.
std::vector<uint32_t> qttsTrailingTextTokens(std::span<const uint32_t> textTokens);

// Index of the first largest of the first `count` values; 0 when count is 0.
uint32_t qttsArgmax(std::span<const float> values, size_t count);

// The first frame's code 0: the largest logit among the codes the sampler
// may draw, the stop code left out too since a frame is needed. A code
// from the band could not be decoded.
uint32_t qttsFirstFrameCode(std::span<const float> logits, uint32_t vocab);

// Sets every logit of the band to -infinity, the stop code's excepted; a
// vocabulary below the band's size is left alone.
void qttsMaskBand(std::span<float> logits, uint32_t vocab);

// Row i the embedding of item i: the text part through the text projection,
// plus the codec part; an item with neither is zeros.
vexa::Expected<BufferRef, std::string> qttsEmbedPromptItems(std::span<const PromptItem> items, uint32_t hidden,
                                                            uint32_t textHidden, ComputeContext& context,
                                                            const TalkerWeights& weights);

// The process-wide lock of every generation's token loop.
std::mutex& qttsGenerationLock();

// Refused without running: no text tokens, or one past the text embedding.
// `seed` is used only when `seedGiven`; otherwise the clock seeds the draws.
vexa::Expected<GenerationResult, std::string> qttsGenerateCodes(
    std::span<const uint32_t> textTokens, uint32_t languageId, bool seedGiven, uint64_t seed,
    const TalkerConfig& talkerConfig, const PredictorConfig& predictorConfig, ComputeContext& context,
    const TalkerWeights& talker, const PredictorWeights& predictor, const GenerationHooks& hooks = {});

}  // namespace qtts
