/*
 * Turns a GGUF talker file into a LoadedTalker ready for generation. The folder and path entry
 * points lead into one loader, which reads the configs, tokenizer and weights in that order and
 * returns at the first error.
 */
#include "quarn-tts/tts/model_check.h"

namespace qtts {

vexa::Expected<LoadedTalker, ModelError> qttsLoadTalkerModel(ComputeContext& context,
                                                             const std::filesystem::path& modelDir) {
  return qttsLoadTalkerFile(context, modelDir / kTalkerFileName);
}

vexa::Expected<LoadedTalker, ModelError> qttsLoadTalkerFile(ComputeContext& context,
                                                            const std::filesystem::path& talkerFile) {
  auto file = qttsOpenGguf(talkerFile.string());
  if (!file) return ModelError(file.error());
  return qttsLoadTalkerFrom(context, std::move(*file));
}

vexa::Expected<LoadedTalker, ModelError> qttsLoadTalkerFrom(ComputeContext& context, GgufFile file) {
  // The file moves in first because the later steps read it through m.file.
  LoadedTalker m{std::move(file), {}, {}, {}, {}, {}};
  auto talker = qttsReadTalkerConfig(m.file);
  if (!talker) return talker.error();
  m.talkerConfig = *talker;
  // Needs the talker's config, so it cannot be read earlier.
  auto predictor = qttsReadPredictorConfig(m.file, m.talkerConfig);
  if (!predictor) return predictor.error();
  m.predictorConfig = *predictor;
  auto tokenizer = qttsBuildTokenizer(m.file);
  if (!tokenizer) return ModelError(tokenizer.error());
  m.tokenizer = std::move(*tokenizer);
  auto talkerWeights = qttsLoadTalkerWeights(context, m.file, m.talkerConfig);
  if (!talkerWeights) return talkerWeights.error();
  m.talker = std::move(*talkerWeights);
  auto predictorWeights = qttsLoadPredictorWeights(context, m.file, m.predictorConfig);
  if (!predictorWeights) return predictorWeights.error();
  m.predictor = std::move(*predictorWeights);
  // Loading can succeed with matrices marked absent, so each layer's seven are checked here; one
  // missing refuses the model before any generation could use it.
  for (const LayerWeights& layer : m.talker.layers)
    for (const TensorRef* matrix : {&layer.attnQ, &layer.attnK, &layer.attnV, &layer.attnOutput, &layer.ffnGate,
                                    &layer.ffnUp, &layer.ffnDown})
      if (!matrix->present) return ModelError(ConfigError{kStrippedTalkerText});
  return m;
}

}  // namespace qtts
