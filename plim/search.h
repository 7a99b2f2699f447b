#pragma once
#include <optional>
#include <string>
#include <vector>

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
// order. `limit` is at least 1.
std::vector<SearchHit> plimSearch(const PlimIndex& index, const std::vector<float>& query,
                                  size_t limit, const std::optional<std::string>& project);

std::string plimHitsJson(const std::vector<SearchHit>& hits);

float plimDot(const float* a, const float* b, size_t n);

}  // namespace plim
