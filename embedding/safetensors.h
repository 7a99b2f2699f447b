#pragma once
// A safetensors file mapped into memory: the tensors are read in place, so
// only the pages a forward pass touches are ever loaded.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mapped_file.h"
#include "base/result.h"
#include "compute/kernels.h"

namespace vexa {

using compute::DType;

struct TensorView {
  DType dtype;
  std::vector<int64_t> shape;
  const void* data;
};

class SafetensorsFile {
 public:
  static Result<std::shared_ptr<SafetensorsFile>> open(const std::filesystem::path& path);
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;

  // The tensor of that name, checked to have the given shape.
  Result<TensorView> tensor(const std::string& name, const std::vector<int64_t>& shape) const;
  bool has(const std::string& name) const { return tensors_.count(name) > 0; }
  // The header's "__metadata__" texts; entries of another kind are left out.
  const std::map<std::string, std::string>& metadata() const { return metadata_; }

 private:
  SafetensorsFile() = default;
  std::unique_ptr<base::MappedFile> file_;
  std::string path_;
  std::map<std::string, TensorView> tensors_;
  std::map<std::string, std::string> metadata_;
};

}  // namespace vexa
