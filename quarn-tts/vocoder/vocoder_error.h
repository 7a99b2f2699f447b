#pragma once
// Why the codec model could not be loaded or a decode could not finish: the
// file reader's error, the compute layer's, or the decoder's own message.
#include <string>
#include <variant>

#include "quarn-tts/compute/compute_error.h"
#include "quarn-tts/gguf/gguf_error.h"

namespace qtts {

struct VocoderMessage {
  std::string message;
};

struct VocoderError {
  std::variant<GgufError, ComputeError, VocoderMessage> error;

  VocoderError(GgufError e) : error(std::move(e)) {}
  VocoderError(ComputeError e) : error(std::move(e)) {}
  static VocoderError vocoder(std::string message) { return VocoderError(VocoderMessage{std::move(message)}); }

  // "gguf error: …", "metal error: …" or "vocoder error: …".
  std::string text() const {
    if (auto* g = std::get_if<GgufError>(&error)) return "gguf error: " + g->text();
    if (auto* c = std::get_if<ComputeError>(&error)) return "metal error: " + c->text();
    return "vocoder error: " + std::get<VocoderMessage>(error).message;
  }

 private:
  explicit VocoderError(VocoderMessage m) : error(std::move(m)) {}
};

template <class T>
using VocoderResult = vexa::Expected<T, VocoderError>;

}  // namespace qtts
