/*
 * Turns text into audio for the C interface, either as one allocated buffer or as chunks passed to
 * a callback. The extern functions refuse null arguments, then take the engine lock and hold it
 * until they return. Prepared text comes as pieces, and each piece goes through generatePiece to
 * become codec frames. The whole form decodes finished pieces, joins them and scales the result
 * once, while the streaming form feeds frames to a StreamRun and scales each chunk by itself. A
 * failure midway ends the call with a status; chunks already delivered are not taken back.
 */
#include "quarn-tts/ffi/synthesis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "quarn-tts/ffi/prepare_text.h"
#include "quarn-tts/tts/generate.h"
#include "quarn-tts/vocoder/decode.h"

namespace qtts {
namespace {

// Process-wide and not guarded by an engine lock, hence atomic; 0 means no limit.
std::atomic<uint32_t> heldFrames{0};

// A generation of one piece. Every failure inside it (a prompt pass that
// cannot run among them) ends the call with QTTS_ERR_DECODE_FAILED.
vexa::Expected<GenerationResult, std::string> generatePiece(QttsEngine& engine, std::span<const uint32_t> tokens,
                                                            uint32_t languageId, uint64_t seed,
                                                            GenerationHooks hooks) {
  // Read once, so a change made during a generation affects later ones only.
  const uint32_t hold = heldFrames.load();
  if (hold) {
    auto keepGoing = std::move(hooks.keepGoing);
    // The limit wraps the caller's own hook rather than replacing it. With a hold of 3 the wrapper
    // can answer true twice and answers false on the third call, without asking the inner hook.
    hooks.keepGoing = [keepGoing, hold, frames = uint32_t{0}]() mutable {
      return ++frames < hold && (!keepGoing || keepGoing());
    };
  }
  const LoadedTalker& m = engine.talker;
  return qttsGenerateCodes(tokens, languageId, seed != 0, seed, m.talkerConfig, m.predictorConfig, *engine.context,
                           m.talker, m.predictor, hooks);
}

// The whole-buffer decoder takes its codes as one vector per frame, so the frames are copied into
// that shape.
std::vector<std::vector<uint32_t>> asCodeRows(const std::vector<CodecFrame>& frames) {
  std::vector<std::vector<uint32_t>> rows;
  rows.reserve(frames.size());
  for (const CodecFrame& frame : frames) rows.emplace_back(frame.begin(), frame.end());
  return rows;
}

// One streaming call: the chunk plan, and per piece a decoder state that
// the frames are pushed into.
class StreamRun {
 public:
  StreamRun(QttsEngine& engine, uint32_t chunkFrames, QttsChunkCallback callback, void* userData)
      : engine_(engine),
        chunk_(chunkFrames == 0 ? kDefaultChunkFrames : chunkFrames),
        first_(std::min<uint64_t>(chunk_, kFirstChunkFrames)),
        callback_(callback),
        userData_(userData) {}

  // A fresh decoder for the next piece; the first-chunk rule holds for the
  // call's first chunk only.
  bool startPiece() {
    // Frame positions restart with the new state, so emitted_ must go back to 0 along with it;
    // firstPending_ is deliberately left alone.
    auto state = qttsCreateStreamState(engine_.codec.config, *engine_.context);
    if (!state) return false;
    state_ = std::move(*state);
    emitted_ = 0;
    return true;
  }

  // The per-frame step; false once a decode failed.
  bool push(const CodecFrame& frame) {
    const LoadedCodec& c = engine_.codec;
    // A truthy result here is the failure, the reverse of push's own return value.
    if (qttsStreamPushFrame(*state_, frame, c.codebooks, c.gpu, c.config, *engine_.context)) return false;
    // With 15-frame chunks the targets are 5, then 20, then 35. The sum is done in 64 bits so that
    // a huge chunk length cannot wrap round to a small target.
    const uint64_t target = emitted_ + (firstPending_ ? first_ : chunk_);
    if (state_->position < target) return true;
    return deliver(static_cast<uint32_t>(target));
  }

  // Delivers the frames left over at the end of a piece, so no chunk spans two pieces. With
  // nothing left it succeeds without calling back.
  bool flush() { return state_->position <= emitted_ || deliver(state_->position); }

 private:
  bool deliver(uint32_t end) {
    const LoadedCodec& c = engine_.codec;
    // Decodes frames emitted_ up to but not including end, with kLeftContextFrames given as the
    // left context.
    auto samples = qttsDecodeWindow(*state_, emitted_, end, kLeftContextFrames, c.gpu, c.config, *engine_.context);
    if (!samples) return false;
    qttsPeakNormalize(*samples);
    // Nothing to hand the chunk to is not worth a crash.
    if (callback_) callback_(samples->data(), samples->size(), userData_);
    // Moved on only after a successful decode, so the next chunk starts where this one ended.
    emitted_ = end;
    firstPending_ = false;
    return true;
  }

  QttsEngine& engine_;
  const uint64_t chunk_;
  const uint64_t first_;
  QttsChunkCallback callback_;
  void* userData_;
  bool firstPending_ = true;
  // Frames of the current piece already delivered.
  uint32_t emitted_ = 0;
  std::optional<CodecStreamState> state_;
};

}  // namespace

void qttsPeakNormalize(std::span<float> samples) {
  float peak = 0.0f;
  for (float s : samples)
    if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
  // A peak of 1.9 gives a factor of 0.5. Silence, empty input and input of NaNs alone leave the
  // peak at 0, where the factor of 1 avoids a division by zero.
  const float factor = peak > 0.0f ? kPeak / peak : 1.0f;
  for (float& s : samples) s *= factor;
}

void qttsHoldGenerationTo(uint32_t frames) { heldFrames.store(frames); }

int32_t qttsSynthesizeWhole(QttsEngine& engine, const char* text, const char* lang, uint64_t seed, float** samples,
                            size_t* count, int32_t* sampleRate) {
  auto prepared = qttsPrepareText(engine.talker.tokenizer, text, lang);
  if (!prepared) return prepared.error();
  std::vector<std::vector<float>> decoded;
  size_t total = 0;
  for (const auto& piece : prepared->pieces) {
    // Every piece is generated from the same seed.
    auto generated = generatePiece(engine, piece, prepared->languageId, seed, {});
    if (!generated) return QTTS_ERR_DECODE_FAILED;
    const LoadedCodec& c = engine.codec;
    auto audio = qttsDecodeAudio(asCodeRows(generated->frames), c.codebooks, c.gpu, c.config, *engine.context);
    if (!audio) return QTTS_ERR_DECODE_FAILED;
    total += audio->size();
    decoded.push_back(std::move(*audio));
  }
  // No samples at all counts as a failure, so a successful call never returns an empty buffer.
  if (total == 0) return QTTS_ERR_DECODE_FAILED;
  // Must come from malloc, because the caller owns the buffer and gives it back through
  // qtts_free_audio, which calls free.
  auto* buffer = static_cast<float*>(std::malloc(total * sizeof(float)));
  if (!buffer) return QTTS_ERR_DECODE_FAILED;
  size_t at = 0;
  for (const auto& part : decoded) {
    std::memcpy(buffer + at, part.data(), part.size() * sizeof(float));
    at += part.size();
  }
  // Scaled once after joining, so the pieces keep their loudness relative to each other. The
  // outputs are written only after this, and stay untouched on every error path.
  qttsPeakNormalize({buffer, total});
  *samples = buffer;
  *count = total;
  *sampleRate = engine.sampleRate;
  return QTTS_OK;
}

int32_t qttsSynthesizeStreaming(QttsEngine& engine, const char* text, const char* lang, uint64_t seed,
                                uint32_t chunkFrames, QttsChunkCallback callback, void* userData) {
  auto prepared = qttsPrepareText(engine.talker.tokenizer, text, lang);
  if (!prepared) return prepared.error();
  StreamRun run(engine, chunkFrames, callback, userData);
  for (const auto& piece : prepared->pieces) {
    if (!run.startPiece()) return QTTS_ERR_DECODE_FAILED;
    bool failed = false;
    GenerationHooks hooks;
    // The hook returns nothing, so a failed push is recorded in the flag and keepGoing reads it to
    // stop the generation.
    hooks.onFrame = [&](const CodecFrame& frame) { failed = !run.push(frame); };
    hooks.keepGoing = [&] { return !failed; };
    auto generated = generatePiece(engine, piece, prepared->languageId, seed, std::move(hooks));
    // The order matters: flush runs only when generation and every push went well, and it needs
    // this piece's state, which the next startPiece replaces.
    if (!generated || failed || !run.flush()) return QTTS_ERR_DECODE_FAILED;
  }
  return QTTS_OK;
}

}  // namespace qtts

extern "C" int32_t qtts_synthesize(QttsEngine* engine, const char* text, const char* lang, uint64_t seed,
                                   float** samples, size_t* count, int32_t* sample_rate) {
  // Tested before locking, so a bad call returns at once even while another synthesis is running.
  if (!engine || !text || !lang) return QTTS_ERR_NULL_ARGUMENT;
  std::lock_guard guard(engine->lock);
  return qtts::qttsSynthesizeWhole(*engine, text, lang, seed, samples, count, sample_rate);
}

extern "C" int32_t qtts_synthesize_streaming(QttsEngine* engine, const char* text, const char* lang, uint64_t seed,
                                             uint32_t chunk_frames, QttsChunkCallback callback, void* user_data) {
  if (!engine || !text || !lang) return QTTS_ERR_NULL_ARGUMENT;
  // Held while the callback runs, so a callback must not synthesize on the same engine, which
  // would wait for a lock its own call holds.
  std::lock_guard guard(engine->lock);
  return qtts::qttsSynthesizeStreaming(*engine, text, lang, seed, chunk_frames, callback, user_data);
}

extern "C" void qtts_free_audio(float* samples, size_t count) {
  if (samples && count) std::free(samples);
}
