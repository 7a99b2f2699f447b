#pragma once
// A buffer of the compute layer: host memory the layer owns (zero-filled at
// creation), or a read-only view over bytes someone else owns, such as a
// mapped model file, which the view keeps alive so weights are never copied.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qtts {

class ComputeBuffer {
 public:
  // Nothing when the memory cannot be had.
  static std::shared_ptr<ComputeBuffer> allocate(size_t length);
  static std::shared_ptr<ComputeBuffer> view(const void* bytes, size_t length, std::shared_ptr<const void> owner);
  ~ComputeBuffer();
  ComputeBuffer(const ComputeBuffer&) = delete;
  ComputeBuffer& operator=(const ComputeBuffer&) = delete;

  size_t length() const { return length_; }
  bool writable() const { return owned_ != nullptr; }
  const uint8_t* contents() const { return data_; }
  // Nothing for a view.
  uint8_t* mutableContents() { return owned_; }
  float* floats() { return reinterpret_cast<float*>(owned_); }

 private:
  ComputeBuffer() = default;
  const uint8_t* data_ = nullptr;
  uint8_t* owned_ = nullptr;
  size_t length_ = 0;
  size_t mappedLength_ = 0;  // non-zero: owned_ is a mapping of this many bytes
  std::shared_ptr<const void> owner_;
};

using BufferRef = std::shared_ptr<ComputeBuffer>;

// length ÷ 4 floats (whole floats only). Valid once the pass that wrote the
// buffer has finished.
std::vector<float> readFloats(const ComputeBuffer& buffer);

}  // namespace qtts
