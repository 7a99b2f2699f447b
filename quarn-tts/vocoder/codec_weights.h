#pragma once
// The codec model's codebooks and network weights, widened to 32-bit floats
// once at load: the codebooks stay on the host for dequantisation, the
// weights are copied into compute buffers, every transposed-convolution
// weight rearranged from [in][out][k] to [out][k][in] on the way. Every
// tensor's declared type and element count is held to the configuration.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/gguf/gguf_file.h"
#include "quarn-tts/vocoder/codec_config.h"
#include "quarn-tts/vocoder/vocoder_error.h"

namespace qtts {

struct CodecCodebooks {
  std::vector<float> first;                // codebookSize × 256
  std::array<std::vector<float>, 15> rest;  // each codebookSize × 256
  std::vector<float> firstOutputProj;      // codebookDim × 256
  std::vector<float> restOutputProj;       // codebookDim × 256
  std::vector<float> firstInputProj, restInputProj;
  uint32_t entryDim = kCodebookEntryDim;
  uint32_t codebookSize = 0;
  uint32_t outDim = 0;
};

VocoderResult<CodecCodebooks> qttsLoadCodebooks(const GgufFile& file, uint32_t codebookSize, uint32_t codebookDim);

template <class V>
struct CodecLayer {
  V attnNorm, attnQ, attnK, attnV, attnOutput, attnScale, ffnNorm, ffnGate, ffnUp, ffnDown, ffnScale;
};

template <class V>
struct CodecUpsample {
  V conv, convBias, dwconv, dwconvBias, norm, normBias, gamma, pwconv1, pwconv1Bias, pwconv2, pwconv2Bias;
};

template <class V>
struct CodecResidualUnit {
  V act1Alpha, act1Beta, conv1, conv1Bias, act2Alpha, act2Beta, conv2, conv2Bias;
  uint32_t dilation = 1;
};

template <class V>
struct CodecBlock {
  V alpha, beta, convT, convTBias;
  uint32_t kernel = 0, inChannels = 0, outChannels = 0, stride = 0;
  std::array<CodecResidualUnit<V>, 3> units;
};

// The network's tensors by their role, as host floats (V = vector) or as
// compute buffers (V = BufferRef).
template <class V>
struct CodecNetwork {
  V preConv, preConvBias, inputProj, inputProjBias, outputProj, outputProjBias, norm;
  std::vector<CodecLayer<V>> layers;
  std::array<CodecUpsample<V>, 2> upsample;
  V stem, stemBias;
  std::array<CodecBlock<V>, 4> blocks;
  V tailAlpha, tailBeta, tail, tailBias;
};

using CodecWeights = CodecNetwork<std::vector<float>>;
using GpuCodecWeights = CodecNetwork<BufferRef>;

VocoderResult<CodecWeights> qttsLoadCodecWeights(const GgufFile& file, const CodecConfig& config);
VocoderResult<GpuCodecWeights> qttsUploadCodecWeights(const CodecWeights& weights, ComputeContext& context);

// A transposed-convolution weight [in][out][k] as [out][k][in].
std::vector<float> qttsTransposedConvLayout(std::span<const float> weight, uint32_t in, uint32_t out, uint32_t kernel);

}  // namespace qtts
