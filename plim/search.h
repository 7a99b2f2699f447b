#pragma once
#include <optional>
#include <string>
#include <vector>

#include "plim/dot_kernels.h"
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

// Exhaustive ranking by dot product, best first; equal scores keep stored
// order. `limit` is at least 1. A large index is scanned by several threads
// (`threads` 0 picks by size), with the same result as one.
std::vector<SearchHit> plimSearch(const PlimIndex& index, const std::vector<float>& query,
                                  size_t limit, const std::optional<std::string>& project,
                                  unsigned threads = 0);

std::string plimHitsJson(const std::vector<SearchHit>& hits);

}  // namespace plim
