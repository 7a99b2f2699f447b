/*
 * Turns a ComputeError into one message, adding a prefix by kind.
 */
#include "quarn-tts/compute/compute_error.h"

namespace qtts {

std::string ComputeError::text() const {
  switch (kind) {
    case Kind::NoDevice:
      return "no Metal device found";
    case Kind::ShaderCompilation:
      return "shader compilation failed: " + detail;
    case Kind::PipelineCreation:
      return "pipeline creation failed: " + detail;
    case Kind::FunctionNotFound:
      return "function not found: " + detail;
    case Kind::CommandBuffer:
      return "command buffer error: " + detail;
    case Kind::Buffer:
      return detail;
  }
  // Reached only if kind holds a value outside the enumerators, since each case above returns.
  return detail;
}

}  // namespace qtts
