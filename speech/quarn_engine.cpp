/*
 * Binds the engine table to the linked library's functions, once, on first use.
 */
#include "speech/quarn_engine.h"

namespace vexa {

const QuarnEngineApi& productionQuarnEngine() {
  static const QuarnEngineApi api{qtts_voice_count, qtts_voice_get, qtts_engine_create, qtts_synthesize,
                                  qtts_free_audio};
  return api;
}

}  // namespace vexa
