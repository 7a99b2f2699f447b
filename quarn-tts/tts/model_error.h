#pragma once
// Why a model could not be loaded: a configuration that is missing or does
// not fit, the file reader's error, or the compute layer's.
#include <string>
#include <variant>

#include "quarn-tts/compute/compute_error.h"
#include "quarn-tts/gguf/gguf_error.h"
#include "quarn-tts/tts/config_error.h"

namespace qtts {

struct ModelError {
  std::variant<ConfigError, GgufError, ComputeError> error;

  ModelError(ConfigError e) : error(std::move(e)) {}
  ModelError(GgufError e) : error(std::move(e)) {}
  ModelError(ComputeError e) : error(std::move(e)) {}

  // "config error: …", "gguf error: …" or "metal error: …".
  std::string printed() const {
    if (auto* c = std::get_if<ConfigError>(&error)) return c->printed();
    if (auto* g = std::get_if<GgufError>(&error)) return "gguf error: " + g->text();
    return "metal error: " + std::get<ComputeError>(error).text();
  }
};

}  // namespace qtts
