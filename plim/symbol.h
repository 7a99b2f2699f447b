#pragma once
// The record of the code index and the index itself, as held in memory.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plim {

inline constexpr size_t kEmbedDim = 768;

struct Symbol {
  std::string name;
  std::string natural_name;
  std::string file;
  uint32_t line = 0;
  std::string project;
  std::string doc;
  std::string body;

  bool operator==(const Symbol&) const = default;
};

struct PlimIndex {
  std::vector<Symbol> symbols;
  // kEmbedDim floats per symbol, in symbol order.
  std::vector<float> embeddings;
  // Project name → the folder last indexed under it.
  std::map<std::string, std::string> projects;
  uint64_t fingerprint = 0;
  uint64_t version = 1;
};

}  // namespace plim
