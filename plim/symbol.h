#pragma once
// The record of the code index and the index itself, as held in memory.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mapped_file.h"

namespace plim {

inline constexpr size_t kEmbedDim = 768;

struct Symbol {
  std::string name;
  std::string natural_name{};
  std::string file{};
  uint32_t line = 0;
  std::string project{};
  std::string doc{};
  std::string body{};

  bool operator==(const Symbol&) const = default;
};

struct PlimIndex {
  std::vector<Symbol> symbols;
  // kEmbedDim floats per symbol, in symbol order: built in memory
  // (`embeddings`), or left in the index file they were read from
  // (`mapped`). Read them through vectors() and floatCount().
  std::vector<float> embeddings;
  std::shared_ptr<const vexa::base::MappedFile> mapped;
  // Project name → the folder last indexed under it.
  std::map<std::string, std::string> projects;
  uint64_t fingerprint = 0;
  uint64_t version = 1;

  // The file's layout puts the vectors at any offset, so mapped ones need not
  // be aligned to a float's size: read them through compute::rankingDotRows or memcpy.
  const float* vectors() const {
    return mapped ? reinterpret_cast<const float*>(mapped->data()) : embeddings.data();
  }
  size_t floatCount() const { return mapped ? mapped->size() / sizeof(float) : embeddings.size(); }
  void copyVector(size_t symbol, float* into) const {
    std::memcpy(into, vectors() + symbol * kEmbedDim, kEmbedDim * sizeof(float));
  }
};

}  // namespace plim
