/*
 * Reads and writes the index as one file: a 32-byte header ending in the length of the symbols
 * text, that text as JSON, a float count and the raw vectors, then the length and text of the
 * projects map. Reading goes front to back through a reader that knows how many bytes are left.
 * Writing fills a temporary file, syncs it and renames it over the path. Both ways can leave the
 * vectors in the file as a mapping, with embeddings empty.
 */
#include "plim/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "plim/symbols_json.h"

namespace plim {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the index file stores integers and floats little-endian");

constexpr char kMagic[4] = {'P', 'L', 'I', 'M'};
constexpr uint32_t kFormatVersion = 1;

vexa::Error errnoError(const std::string& what) {
  return vexa::Error{what + ": " + std::strerror(errno)};
}

// Reads from a file whose size is known up front, so no length field can
// make it allocate more than the file still holds.
class BoundedReader {
 public:
  BoundedReader(int fd, uint64_t size) : fd_(fd), size_(size), remaining_(size) {}

  uint64_t remaining() const { return remaining_; }
  uint64_t offset() const { return size_ - remaining_; }

  // Moves past bytes that are used through a mapping instead. The bound is tested first, so the
  // cast to off_t sees no more than the file's own size.
  bool skip(uint64_t n) {
    if (n > remaining_ || ::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) return false;
    remaining_ -= n;
    return true;
  }

  bool read(void* into, uint64_t n) {
    if (n > remaining_) return false;
    auto* p = static_cast<char*>(into);
    while (n > 0) {
      ssize_t got = ::read(fd_, p, n);
      if (got < 0 && errno == EINTR) continue;
      // Zero means the file ended before the size taken at the start, so it counts as a failure,
      // not as a short read.
      if (got <= 0) return false;
      p += got;
      n -= static_cast<uint64_t>(got);
      remaining_ -= static_cast<uint64_t>(got);
    }
    return true;
  }

  template <class T>
  bool readValue(T& value) {
    return read(&value, sizeof value);
  }

 private:
  int fd_;
  uint64_t size_;
  uint64_t remaining_;
};

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// Gathers small values into one buffer and hands larger blocks straight to write. Nothing flushes
// on destruction, so the last put has to be followed by flush.
class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) { buffer_.reserve(kChunk); }

  bool put(const void* data, size_t n) {
    auto* p = static_cast<const char*>(data);
    if (buffer_.size() + n > kChunk && !flush()) return false;
    // The buffer is empty here: any bytes in it plus n would have exceeded kChunk and been flushed
    // above, so the order in the file holds.
    if (n >= kChunk) return writeAll(p, n);
    buffer_.append(p, n);
    return true;
  }
  template <class T>
  bool putValue(T value) {
    return put(&value, sizeof value);
  }
  bool flush() {
    bool ok = writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

 private:
  static constexpr size_t kChunk = 1 << 20;

  bool writeAll(const char* p, size_t n) {
    while (n > 0) {
      ssize_t done = ::write(fd_, p, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      p += done;
      n -= static_cast<size_t>(done);
    }
    return true;
  }

  int fd_;
  std::string buffer_;
};

}  // namespace

vexa::Result<PlimIndex> plimReadIndexFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("cannot open " + path.string());
  FdCloser closer(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return errnoError("cannot read " + path.string());
  BoundedReader in(fd, static_cast<uint64_t>(st.st_size));
  const vexa::Error truncated{"plim index file is truncated"};

  char magic[4];
  if (!in.read(magic, 4) || std::memcmp(magic, kMagic, 4) != 0)
    return vexa::Error{"not a plim index file"};
  uint32_t format = 0;
  if (!in.readValue(format)) return truncated;
  if (format != kFormatVersion) return vexa::Error{"unsupported plim index version"};

  PlimIndex index;
  uint64_t symbolsLength = 0;
  if (!in.readValue(index.fingerprint) || !in.readValue(index.version) ||
      !in.readValue(symbolsLength) || symbolsLength > in.remaining())
    return truncated;
  std::string symbolsText(symbolsLength, '\0');
  if (!in.read(symbolsText.data(), symbolsLength)) return truncated;
  auto symbols = plimParseSymbolsJson(symbolsText);
  if (!symbols) return vexa::Error{symbols.error()};
  index.symbols = std::move(*symbols);
  symbolsText = std::string();

  uint64_t floatCount = 0;
  // Dividing keeps the test from wrapping: a count of 2^62 times four bytes would come out as 0
  // and pass.
  if (!in.readValue(floatCount) || floatCount > in.remaining() / sizeof(float)) return truncated;
  // The vectors stay in the file, read as searches need them; a copy only
  // where the file cannot be mapped.
  index.mapped = vexa::base::MappedFile::mapPart(fd, in.offset(), floatCount * sizeof(float));
  if (index.mapped) {
    // The descriptor has to be moved past the floats by hand, or the projects length would be read
    // out of the first of them.
    if (!in.skip(floatCount * sizeof(float))) return truncated;
  } else {
    index.embeddings.resize(floatCount);
    if (!in.read(index.embeddings.data(), floatCount * sizeof(float))) return truncated;
  }
  uint64_t n = index.symbols.size();
  // An index without symbols may carry any float count; otherwise two symbols, say, need exactly
  // 1536 floats.
  if (n > 0 && floatCount != kEmbedDim * n)
    return vexa::Error{"embedding dim mismatch: have " + std::to_string(floatCount) +
                       " floats for " + std::to_string(n) + " symbols (expected " +
                       std::to_string(kEmbedDim) + " per symbol)"};

  uint64_t projectsLength = 0;
  // Fewer than eight bytes left means a file without a projects map, which is accepted; a length
  // that is there but too large is not.
  if (!in.readValue(projectsLength)) return index;
  if (projectsLength > in.remaining()) return truncated;
  std::string projectsText(projectsLength, '\0');
  if (!in.read(projectsText.data(), projectsLength)) return truncated;
  index.projects = plimParseProjectsJson(projectsText);
  return index;
}

namespace {

// Writes the file; with `mapVectors`, answers its vectors mapped from the
// file written (null where it cannot be mapped).
vexa::Result<std::shared_ptr<const vexa::base::MappedFile>> writeIndexFile(const PlimIndex& index,
                                                                 const std::filesystem::path& path, bool mapVectors) {
  // The result is not looked at: a folder that could not be made shows as the failure to create
  // the temporary file.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // A fresh name of our own (O_EXCL, 0600): nothing planted beside the index
  // can take the write, and a failure leaves nothing behind.
  std::string tmp = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errnoError("cannot create " + tmp);
  FdCloser closer(fd);

  std::string symbolsText = plimSymbolsJson(index.symbols);
  std::string projectsText = plimProjectsJson(index.projects);
  // Four bytes of magic, four of format, and eight each for fingerprint, version, symbols length
  // and float count make 40.
  const size_t vectorsOffset = 40 + symbolsText.size();
  FileWriter out(fd);
  bool ok = out.put(kMagic, 4) && out.putValue(kFormatVersion) &&
            out.putValue(index.fingerprint) && out.putValue(index.version) &&
            out.putValue(static_cast<uint64_t>(symbolsText.size())) &&
            out.put(symbolsText.data(), symbolsText.size()) &&
            out.putValue(static_cast<uint64_t>(index.floatCount())) &&
            out.put(index.vectors(), index.floatCount() * sizeof(float)) &&
            out.putValue(static_cast<uint64_t>(projectsText.size())) &&
            out.put(projectsText.data(), projectsText.size()) && out.flush();
  symbolsText = std::string();
  // The data has to reach the disk before the rename, or a crash could leave the path naming an
  // incomplete file.
  while (ok && ::fsync(fd) != 0) {
    if (errno != EINTR) ok = false;
  }
  if (!ok) {
    // unlink may overwrite errno, which errnoError reads for the message.
    int savedErrno = errno;
    ::unlink(tmp.c_str());
    errno = savedErrno;
    return errnoError("cannot write " + tmp);
  }
  // Mapped through the descriptor of the file written: the very bytes just
  // written, whatever takes the path's place later.
  std::shared_ptr<const vexa::base::MappedFile> mapped;
  if (mapVectors) mapped = vexa::base::MappedFile::mapPart(fd, vectorsOffset, index.floatCount() * sizeof(float));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int savedErrno = errno;
    ::unlink(tmp.c_str());
    errno = savedErrno;
    return errnoError("cannot rename into " + path.string());
  }
  // Syncing the folder makes the rename itself last through a crash. A failure here is not
  // reported; the new file is already in place by then.
  int dirFd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return mapped;
}

}  // namespace

vexa::Result<void> plimWriteIndexFile(const PlimIndex& index, const std::filesystem::path& path) {
  auto written = writeIndexFile(index, path, false);
  if (!written) return vexa::Error{written.error()};
  return {};
}

vexa::Result<void> plimWriteIndexFileAndMap(PlimIndex& index, const std::filesystem::path& path) {
  auto written = writeIndexFile(index, path, true);
  if (!written) return vexa::Error{written.error()};
  // With no mapping the index keeps its vectors in memory. Assigning a new vector gives the
  // storage back, which clear would not.
  if (*written) {
    index.mapped = std::move(*written);
    index.embeddings = std::vector<float>();
  }
  return {};
}

}  // namespace plim
