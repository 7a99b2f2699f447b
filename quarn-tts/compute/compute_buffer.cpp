#include "quarn-tts/compute/compute_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace qtts {
namespace {

// Whole cache lines, so vector loads of one buffer never share a line with
// another's writes.
constexpr size_t kAlignment = 64;
// From here on, fresh pages from the system: they read as zeros without
// being written, so a large buffer (a key/value cache at its full capacity)
// costs only the pages that are used.
constexpr size_t kMappedFrom = size_t{1} << 20;

}  // namespace

std::shared_ptr<ComputeBuffer> ComputeBuffer::allocate(size_t length) {
  const size_t rounded = (length + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded < length) return nullptr;
  if (rounded >= kMappedFrom) {
    void* pages = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    std::shared_ptr<ComputeBuffer> buffer(new ComputeBuffer);
    buffer->owned_ = static_cast<uint8_t*>(pages);
    buffer->data_ = buffer->owned_;
    buffer->length_ = length;
    buffer->mappedLength_ = rounded;
    return buffer;
  }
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

ComputeBuffer::~ComputeBuffer() {
  if (mappedLength_)
    ::munmap(owned_, mappedLength_);
  else
    std::free(owned_);
}

std::vector<float> readFloats(const ComputeBuffer& buffer) {
  std::vector<float> out(buffer.length() / 4);
  if (!out.empty()) std::memcpy(out.data(), buffer.contents(), out.size() * 4);
  return out;
}

}  // namespace qtts
