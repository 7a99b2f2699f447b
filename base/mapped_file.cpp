/*
 * Serves a file's bytes from a read-only mapping, or from a copy in memory when open cannot map
 * the file. Whether map_ is set decides which of the two the accessors use. The mapping outlives
 * the descriptor it was made from.
 */
#include "base/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_util.h"

namespace vexa::base {

Result<std::unique_ptr<MappedFile>> MappedFile::open(const std::filesystem::path& path) {
  std::unique_ptr<MappedFile> file(new MappedFile);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      file->map_ = map;
      file->size_ = static_cast<size_t>(st.st_size);
    }
  }
  ::close(fd);
  if (file->map_) return file;
  auto bytes = readFile(path);
  if (!bytes) return Error{"cannot open " + path.string() + ": cannot read it"};
  file->copy_ = std::move(*bytes);
  return file;
}

std::unique_ptr<MappedFile> MappedFile::mapPart(int fd, size_t offset, size_t length) {
  if (length == 0) return nullptr;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // mmap takes only offsets that are multiples of the page size. With 4096-byte pages, offset 5000
  // maps from 4096 and start_ becomes 904.
  const size_t from = offset - offset % page;
  void* map = ::mmap(nullptr, offset - from + length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(from));
  if (map == MAP_FAILED) return nullptr;
  std::unique_ptr<MappedFile> part(new MappedFile);
  part->map_ = map;
  part->start_ = offset - from;
  part->size_ = length;
  return part;
}

MappedFile::~MappedFile() {
  // The mapping begins start_ bytes before the data, so its full length is the sum; for a whole
  // file start_ is 0.
  if (map_) ::munmap(map_, start_ + size_);
}

void MappedFile::dropResidentPages() const {
  // Read-only and never written, the mapping holds no page of its own that
  // this could lose.
  if (map_) ::madvise(map_, start_ + size_, MADV_DONTNEED);
}

}  // namespace vexa::base
