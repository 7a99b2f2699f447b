#pragma once
// The codec model file of a model folder, loaded as engine creation loads
// it: configuration, weights, their upload, then the codebooks.
#include <filesystem>

#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/gguf/gguf_file.h"
#include "quarn-tts/vocoder/codec_config.h"
#include "quarn-tts/vocoder/codec_weights.h"
#include "quarn-tts/vocoder/vocoder_error.h"

namespace qtts {

struct LoadedCodec {
  CodecConfig config;
  CodecWeights weights;  // kept beside their compute copies
  GpuCodecWeights gpu;
  CodecCodebooks codebooks;
};

VocoderResult<LoadedCodec> qttsLoadCodecModel(ComputeContext& context, const std::filesystem::path& modelDir);
// The same from the codec file's own path.
VocoderResult<LoadedCodec> qttsLoadCodecFile(ComputeContext& context, const std::filesystem::path& codecFile);
// The same from the opened codec file.
VocoderResult<LoadedCodec> qttsLoadCodecFrom(ComputeContext& context, const GgufFile& file);

}  // namespace qtts
