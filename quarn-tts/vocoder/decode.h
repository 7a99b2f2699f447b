#pragma once
// The codec decoder, whole utterances at once: each frame dequantised on the
// host to a vector, then one pass of the network (a causal convolution, a
// small transformer, two 2× stages, the stem, four upsampling blocks with
// Snake activations and dilated residual units, and the tail).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/vocoder/codec_config.h"
#include "quarn-tts/vocoder/codec_weights.h"
#include "quarn-tts/vocoder/vocoder_error.h"

namespace qtts {

inline constexpr size_t kCodesPerFrame = 16;

// `codebookDim` floats; codes past the sixteenth are not read. Refused: a
// frame of fewer than 16 codes, a code past its codebook.
VocoderResult<std::vector<float>> qttsDequantiseFrame(const CodecCodebooks& codebooks,
                                                      std::span<const uint32_t> frame);

// The samples of `frames` in order; no frames give none without any pass.
// With VOCODER_PROFILE set the stages run as passes of their own, to the
// same samples.
VocoderResult<std::vector<float>> qttsDecodeAudio(std::span<const std::vector<uint32_t>> frames,
                                                  const CodecCodebooks& codebooks, const GpuCodecWeights& weights,
                                                  const CodecConfig& config, ComputeContext& context);

inline constexpr uint32_t kStreamFrames = 816;
inline constexpr size_t kSamplesPerFrame = 1920;

// The samples each frame adds: the two 2× stages and the four blocks'
// strides, kSamplesPerFrame at the rates 8, 5, 4, 3.
uint64_t qttsSamplesPerFrame(const CodecConfig& config);

// One streamed utterance: the front half of the network run one frame at a
// time, its transformer attending over a key/value cache, each frame's
// latent row kept for the windows the back half decodes.
struct CodecStreamState {
  std::vector<BufferRef> keyCache, valueCache;  // per layer, 816 × 2·hiddenSize
  std::vector<float> history;                   // the two frames before, dequantised
  BufferRef window, pre, x, n, o, d, q, k, v, a, g, u, row, zeros;
  BufferRef latent;       // 816 × latentDim
  uint32_t position = 0;  // frames whose latent row is stored
};

VocoderResult<CodecStreamState> qttsCreateStreamState(const CodecConfig& config, ComputeContext& context);

// The failure, or nothing; the 817th frame is refused.
std::optional<VocoderError> qttsStreamPushFrame(CodecStreamState& state, std::span<const uint32_t> frame,
                                        const CodecCodebooks& codebooks, const GpuCodecWeights& weights,
                                        const CodecConfig& config, ComputeContext& context);

// The samples of frames emitted … end − 1, decoded from max(0, emitted −
// leftContext) so the convolutions see what came before; a window that
// starts before `emitted` gives only the samples of its last end − emitted
// frames, or all it made when fewer.
VocoderResult<std::vector<float>> qttsDecodeWindow(const CodecStreamState& state, uint32_t emitted, uint32_t end,
                                                   uint32_t leftContext, const GpuCodecWeights& weights,
                                                   const CodecConfig& config, ComputeContext& context);

}  // namespace qtts
