#pragma once
// A whole file's bytes, read in place: mapped read-only into memory, or read
// into memory where the file cannot be mapped (an empty file, a pipe).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vexa::base {

class MappedFile {
 public:
  // The error is "cannot open <path>: <reason>".
  static Result<std::unique_ptr<MappedFile>> open(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const char* data() const { return map_ ? static_cast<const char*>(map_) : copy_.data(); }
  size_t size() const { return map_ ? size_ : copy_.size(); }
  std::string_view bytes() const { return {data(), size()}; }

 private:
  MappedFile() = default;
  void* map_ = nullptr;
  size_t size_ = 0;
  std::string copy_;
};

}  // namespace vexa::base
