#include "quarn-tts/vocoder/codec_model.h"

namespace qtts {

VocoderResult<LoadedCodec> qttsLoadCodecModel(ComputeContext& context, const std::filesystem::path& modelDir) {
  return qttsLoadCodecFile(context, modelDir / kCodecFileName);
}

VocoderResult<LoadedCodec> qttsLoadCodecFile(ComputeContext& context, const std::filesystem::path& codecFile) {
  auto file = qttsOpenGguf(codecFile.string());
  if (!file) return VocoderError(file.error());
  return qttsLoadCodecFrom(context, *file);
}

VocoderResult<LoadedCodec> qttsLoadCodecFrom(ComputeContext& context, const GgufFile& file) {
  auto config = qttsLoadCodecConfig(file);
  if (!config) return config.error();
  auto weights = qttsLoadCodecWeights(file, *config);
  if (!weights) return weights.error();
  auto gpu = qttsUploadCodecWeights(*weights, context);
  if (!gpu) return gpu.error();
  auto codebooks = qttsLoadCodebooks(file, config->codebookSize, config->codebookDim);
  if (!codebooks) return codebooks.error();
  return LoadedCodec{*config, std::move(*weights), std::move(*gpu), std::move(*codebooks)};
}

}  // namespace qtts
