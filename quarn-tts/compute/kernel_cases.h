#pragma once
// One dispatch of each catalogue kernel on seeded random inputs, at odd
// sizes (remainders everywhere) or even ones; `qtts-cli kernels` and the
// kernels' tests run them through the compute layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-tts/compute/compute_context.h"

namespace qtts {

struct KernelCase {
  const KernelEntry* kernel;
  std::vector<std::vector<uint8_t>> buffers;  // initial contents, in binding order
  std::vector<uint32_t> words;                // constants by argument index
  Size3 grid;                                 // in threads, or in threadgroups when byGroups
  Size3 group;
  bool byGroups = false;
  // The largest error allowed for a written value v against w:
  // |v − w| ≤ tolerance · (1 + |w|).
  double tolerance = 1e-6;

  uint32_t u(size_t index) const { return words[index]; }
  float f(size_t index) const;
  std::vector<float> floats(size_t buffer) const;
};

// Nothing for a name outside the catalogue.
std::optional<KernelCase> makeKernelCase(std::string_view name, bool odd, uint64_t seed);

// Each buffer's contents after one dispatch in a pass of its own.
ComputeResult<std::vector<std::vector<uint8_t>>> runKernelCase(ComputeContext& context, const KernelCase& c);

// The largest |v − w| / (1 + |w|) over the written float buffers of two runs
// (an index written differently counts as infinite); NaN where only one is NaN.
double largestError(const KernelCase& c, const std::vector<std::vector<uint8_t>>& got,
                    const std::vector<std::vector<uint8_t>>& want);

}  // namespace qtts
