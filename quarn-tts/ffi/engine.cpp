#include "quarn-tts/ffi/engine.h"

#include <string>

#include "base/utf8.h"
#include "quarn-tts/tts/generate.h"

namespace qtts {

bool qttsCodesFitCodebooks(const TalkerConfig& talker, const PredictorConfig& predictor, const CodecConfig& codec) {
  const uint32_t talkerCodes = talker.vocab >= kMaskedBand ? talker.vocab - kMaskedBand : talker.vocab;
  return codec.codebookSize >= talkerCodes && codec.codebookSize >= predictor.vocab;
}

QttsEngine* qttsEngineCreate(const char* modelDir, unsigned workers) {
  if (!modelDir) return nullptr;
  const std::string dir = modelDir;
  if (!vexa::base::isValidUtf8(dir)) return nullptr;
  // Appended as given: a trailing separator stays doubled.
  auto talkerFile = qttsOpenGguf(dir + "/" + kTalkerFileName);
  if (!talkerFile) return nullptr;
  auto codecFile = qttsOpenGguf(dir + "/" + kCodecFileName);
  if (!codecFile) return nullptr;
  auto context = ComputeContext::create(workers);
  if (!context) return nullptr;
  auto talker = qttsLoadTalkerFrom(**context, std::move(*talkerFile));
  if (!talker) return nullptr;
  auto codec = qttsLoadCodecFrom(**context, *codecFile);
  if (!codec) return nullptr;
  // A talker and codec that do not belong together would fail every call
  // at its first frame; refused here instead.
  if (!qttsCodesFitCodebooks(talker->talkerConfig, talker->predictorConfig, codec->config)) return nullptr;
  auto* engine = new QttsEngine;
  engine->context = std::move(*context);
  engine->talker = std::move(*talker);
  engine->codecFile = std::move(*codecFile);
  engine->codec = std::move(*codec);
  // The decoder reads the compute copies only.
  engine->codec.weights = {};
  engine->sampleRate = static_cast<int32_t>(engine->codec.config.sampleRate);
  return engine;
}

}  // namespace qtts

extern "C" QttsEngine* qtts_engine_create(const char* model_dir) { return qtts::qttsEngineCreate(model_dir, 0); }

extern "C" void qtts_engine_free(QttsEngine* engine) { delete engine; }
