#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compute/ranking_dot.h"
#include "plim/symbol.h"

namespace plim {

struct SearchHit {
  std::string name;
  std::string file;
  uint32_t line = 0;
  std::string project;
  std::string project_path;
  std::string doc;
  std::string body;
  float score = 0;
};

// An 8-bit copy of an index's vectors, one scale per vector: a quarter of
// the bytes to read, to find the few symbols that can rank, which are then
// scored exactly.
struct QuantizedVectors {
  std::vector<int8_t> codes;  // kEmbedDim per symbol
  std::vector<float> scales;  // per symbol; NaN where a value is not finite
};

QuantizedVectors plimQuantize(const PlimIndex& index);

// Exhaustive ranking by dot product, best first; equal scores keep stored
// order. `limit` is at least 1. A large index is scanned by several threads
// (`threads` 0 picks by size), with the same result as one. With `preselect`
// (the index's own copy), each symbol's 8-bit score and a bound on its error
// rule out the symbols that cannot reach the best `limit`; the rest are
// scored in f32, so the hits, their order and their scores are the exact
// scan's.
std::vector<SearchHit> plimSearch(const PlimIndex& index, const std::vector<float>& query,
                                  size_t limit, const std::optional<std::string>& project,
                                  unsigned threads = 0, const QuantizedVectors* preselect = nullptr);

std::string plimHitsJson(const std::vector<SearchHit>& hits);

}  // namespace plim
