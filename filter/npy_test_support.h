#pragma once
// For tests: .npy files written by hand, right or wrong in any part.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::testing {

// Magic, version, the header's length in the version's width (two bytes for
// version 1, four for the others), header, payload.
inline std::string npyBytes(int version, std::string_view header, const std::vector<float>& payload) {
  std::string out = "\x93NUMPY";
  out += static_cast<char>(version);
  out += '\0';
  const size_t width = version == 1 ? 2 : 4;
  for (size_t i = 0; i < width; ++i) out += static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  out += header;
  const size_t start = out.size();
  out.resize(start + payload.size() * sizeof(float));
  if (!payload.empty()) std::memcpy(out.data() + start, payload.data(), payload.size() * sizeof(float));
  return out;
}

// A row-major float32 file of that shape as numpy writes its header.
inline std::string npyMatrix(size_t rows, size_t columns, const std::vector<float>& values) {
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                       std::to_string(columns) + "), }";
  return npyBytes(1, header, values);
}

}  // namespace vexa::testing
