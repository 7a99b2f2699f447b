#pragma once
// What the transformers' passes share when they record dispatches: 4-byte
// constants by argument index, an encoder that keeps the first failure so a
// long run of dispatches is checked once at its end, and the matrix-vector
// product chosen by the weight's block type.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/gguf/ggml_type.h"

namespace qtts {

// The list points into this object only when asked for, so a copy is as
// good as the original.
class Words {
 public:
  Words() = default;
  Words(std::initializer_list<std::pair<uint32_t, uint32_t>> words) {
    for (auto [index, word] : words) u(index, word);
  }
  Words& u(uint32_t index, uint32_t word) {
    indices_[count_] = index;
    words_[count_++] = word;
    return *this;
  }
  Words& f(uint32_t index, float value) { return u(index, std::bit_cast<uint32_t>(value)); }
  std::span<const KernelConstant> span() const {
    for (size_t i = 0; i < count_; ++i) list_[i] = {indices_[i], &words_[i], 4};
    return {list_, count_};
  }

 private:
  uint32_t indices_[8]{};
  uint32_t words_[8]{};
  mutable KernelConstant list_[8]{};
  size_t count_ = 0;
};

// n, at least 1 and at most limit.
inline uint64_t upTo(uint64_t n, uint64_t limit) { return std::min<uint64_t>(std::max<uint64_t>(n, 1), limit); }

// Zero-filled buffers of the given floats each; the first failure, if any.
inline std::optional<ComputeError> newFloatBuffers(ComputeContext& context,
                                                   std::initializer_list<std::pair<BufferRef*, size_t>> buffers) {
  for (auto [into, floats] : buffers) {
    auto buffer = context.newBuffer(floats * 4);
    if (!buffer) return buffer.error();
    *into = *buffer;
  }
  return std::nullopt;
}

inline BufferBinding at(const BufferRef& buffer, size_t offset = 0) { return {buffer, offset}; }

// The kernel of a matrix-vector product over weights of `type`, nothing for
// a type the engine cannot multiply.
inline std::optional<std::string_view> matvecKernel(GgmlType type) {
  switch (type) {
    case GgmlType::Q4_0:
      return "k12";
    case GgmlType::Q8_0:
      return "k13";
    case GgmlType::Q4_K:
      return "k16";
    case GgmlType::Q6_K:
      return "k22";
    default:
      return std::nullopt;
  }
}

// Records dispatches into `pass` and keeps the first failure; after one,
// nothing more is recorded.
struct Encoder {
  ComputePass& pass;
  std::optional<std::string> failure;

  void groups(std::string_view kernel, std::initializer_list<BufferBinding> buffers, const Words& c, uint64_t count,
              uint64_t threads) {
    if (failure) return;
    if (auto failed = pass.dispatchThreadgroupsAt(kernel, std::span(buffers.begin(), buffers.size()), c.span(),
                                                  {count}, {threads}))
      failure = failed->text();
  }
  void threads(std::string_view kernel, std::initializer_list<BufferBinding> buffers, const Words& c,
               uint64_t count) {
    if (failure) return;
    if (auto failed = pass.dispatchThreadsAt(kernel, std::span(buffers.begin(), buffers.size()), c.span(), {count},
                                             {upTo(count, 256)}))
      failure = failed->text();
  }
  void skipBarrier() { pass.skipNextBarrier(); }

  // out (N) = W·in (K), W of `type`. A Q4_K product runs r rows to a
  // threadgroup, r = max(1, 32 ÷ (K ÷ 256)).
  void product(GgmlType type, BufferBinding in, BufferBinding weight, BufferBinding out, uint32_t n, uint32_t k) {
    if (failure) return;
    auto kernel = matvecKernel(type);
    if (!kernel) {
      failure = "unsupported GEMV type: " + std::string(ggmlTypeName(type));
      return;
    }
    uint64_t count = n;
    if (type == GgmlType::Q4_K) {
      const uint32_t rows = std::max<uint32_t>(1, 32 / std::max<uint32_t>(k / 256, 1));
      count = (uint64_t{n} + rows - 1) / rows;
    }
    groups(*kernel, {in, weight, out}, {{3, n}, {4, k}}, count, 32);
  }
};

}  // namespace qtts
