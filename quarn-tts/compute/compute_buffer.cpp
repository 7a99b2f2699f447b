#include "quarn-tts/compute/compute_buffer.h"

#include <cstdlib>
#include <cstring>

namespace qtts {
namespace {

// Whole cache lines, so vector loads of one buffer never share a line with
// another's writes.
constexpr size_t kAlignment = 64;

}  // namespace

std::shared_ptr<ComputeBuffer> ComputeBuffer::allocate(size_t length) {
  const size_t rounded = (length + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded < length) return nullptr;
  void* memory = std::aligned_alloc(kAlignment, rounded == 0 ? kAlignment : rounded);
  if (!memory) return nullptr;
  std::memset(memory, 0, rounded == 0 ? kAlignment : rounded);
  std::shared_ptr<ComputeBuffer> buffer(new ComputeBuffer);
  buffer->owned_ = static_cast<uint8_t*>(memory);
  buffer->data_ = buffer->owned_;
  buffer->length_ = length;
  return buffer;
}

std::shared_ptr<ComputeBuffer> ComputeBuffer::view(const void* bytes, size_t length,
                                                   std::shared_ptr<const void> owner) {
  std::shared_ptr<ComputeBuffer> buffer(new ComputeBuffer);
  buffer->data_ = static_cast<const uint8_t*>(bytes);
  buffer->length_ = length;
  buffer->owner_ = std::move(owner);
  return buffer;
}

ComputeBuffer::~ComputeBuffer() { std::free(owned_); }

std::vector<float> readFloats(const ComputeBuffer& buffer) {
  std::vector<float> out(buffer.length() / 4);
  if (!out.empty()) std::memcpy(out.data(), buffer.contents(), out.size() * 4);
  return out;
}

}  // namespace qtts
