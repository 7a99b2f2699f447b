#pragma once
// Why the compute layer could not do what it was asked.
#include <string>

namespace qtts {

struct ComputeError {
  enum class Kind {
    NoDevice,
    ShaderCompilation,  // detail: the message
    PipelineCreation,   // detail: the message
    FunctionNotFound,   // detail: the kernel name
    CommandBuffer,      // detail: the message
    Buffer,             // detail: the whole text ("failed to allocate Metal buffer", …)
  };

  Kind kind;
  std::string detail;

  static ComputeError functionNotFound(std::string name) { return {Kind::FunctionNotFound, std::move(name)}; }
  static ComputeError commandBuffer(std::string message) { return {Kind::CommandBuffer, std::move(message)}; }
  static ComputeError buffer(std::string text) { return {Kind::Buffer, std::move(text)}; }

  std::string text() const;
};

}  // namespace qtts
