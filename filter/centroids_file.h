#pragma once
// The class centroids as a .npy file holds them: only the header's 'shape' is
// read, and the payload is always row-major little-endian 32-bit floats,
// whatever 'descr' and 'fortran_order' say.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "base/result.h"

namespace vexa {

struct Centroids {
  size_t rows = 0;
  size_t columns = 0;
  std::vector<float> values;  // rows × columns, row after row

  const float* row(size_t index) const { return values.data() + index * columns; }
};

// A file that cannot be read fails with the reader's message; one that is not
// a usable two-dimensional .npy with ClassifierError::invalidCentroids.
Result<Centroids> readCentroids(const std::filesystem::path& path);

}  // namespace vexa
