#pragma once
// The kernels the engine dispatches, by name, each with its argument list,
// the bytes every buffer argument must hold for the constants given, how its
// work splits into items, and the function that runs a range of items.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace qtts {

inline constexpr size_t kMaxKernelBuffers = 5;
inline constexpr size_t kMaxKernelArguments = 11;

// One dispatch's arguments as the kernel sees them: buffers at their binding
// offsets, with the bytes each holds from there, and the 4-byte constants by
// argument index.
struct KernelArgs {
  std::array<uint8_t*, kMaxKernelBuffers> buffers{};
  std::array<uint64_t, kMaxKernelBuffers> available{};
  std::array<uint32_t, kMaxKernelArguments> words{};
  uint64_t threads = 0;  // the grid in threads
  uint64_t groups = 0;   // the grid in threadgroups

  uint32_t u(size_t index) const { return words[index]; }
  float f(size_t index) const { return std::bit_cast<float>(words[index]); }
  const float* in(size_t index) const { return reinterpret_cast<const float*>(buffers[index]); }
  float* out(size_t index) const { return reinterpret_cast<float*>(buffers[index]); }
  const uint8_t* raw(size_t index) const { return buffers[index]; }
};

struct KernelPlan {
  std::array<uint64_t, kMaxKernelBuffers> bytes{};  // needed from each binding's offset
  size_t items = 0;
  size_t itemCost = 1;  // rough arithmetic per item, for the split over threads
};

struct KernelEntry {
  std::string_view name;
  // One letter per argument in index order. Buffers: r f32 read, w f32
  // written, m f32 read and written in place, q raw bytes read, i uint32
  // read, o uint32 written. Constants: u uint32, f float.
  std::string_view arguments;
  // What the buffers must hold and how the work splits; or why these
  // constants cannot run.
  vexa::Expected<KernelPlan, std::string> (*plan)(const KernelArgs&);
  void (*run)(const KernelArgs&, size_t begin, size_t end);

  size_t bufferCount() const { return arguments.find_first_of("uf"); }
};

// The 35 dispatched kernels in catalogue order.
std::span<const KernelEntry> kernelCatalogue();

}  // namespace qtts
