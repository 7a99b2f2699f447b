#pragma once
// A whole file's bytes, read in place: mapped read-only into memory, or read
// into memory where the file cannot be mapped (an empty file, a pipe). Or a
// part of an open file, mapped only: pages come into memory as they are
// read, and the kernel may take them back, where a copy stays resident.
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
  // `length` bytes at `offset` of the open file `fd`, which may be closed
  // after; null where they cannot be mapped. The bytes are aligned only as
  // their offset is.
  static std::unique_ptr<MappedFile> mapPart(int fd, size_t offset, size_t length);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const char* data() const { return map_ ? static_cast<const char*>(map_) + start_ : copy_.data(); }
  size_t size() const { return map_ ? size_ : copy_.size(); }
  std::string_view bytes() const { return {data(), size()}; }

  // Takes the mapped pages out of this process's memory; reading them brings
  // them back from the file.
  void dropResidentPages() const;

 private:
  MappedFile() = default;
  void* map_ = nullptr;
  size_t start_ = 0;  // where the bytes begin in the mapping
  size_t size_ = 0;
  std::string copy_;
};

}  // namespace vexa::base
