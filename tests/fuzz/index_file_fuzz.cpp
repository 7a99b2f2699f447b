// libFuzzer entry: bytes as they might lie in "code_index.bin" (cut short,
// planted, or written by another version), read back through the index-file
// reader. What it accepts must survive the writer's JSON texts unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plim/index_file.h"
#include "plim/symbols_json.h"

namespace {

// The reader takes a path; an in-memory file gives it one with no disk
// traffic and no name for other runs to collide with.
int memoryFile() {
  static int fd = ::memfd_create("code_index.bin", MFD_CLOEXEC);
  return fd;
}

bool putBytes(int fd, const std::uint8_t* data, std::size_t size) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memoryFile();
  if (fd < 0 || !putBytes(fd, data, size)) std::abort();
  auto index = plim::plimReadIndexFile("/proc/self/fd/" + std::to_string(fd));
  if (!index) return 0;

  if (!index->symbols.empty() && index->floatCount() != index->symbols.size() * plim::kEmbedDim)
    std::abort();
  // Every float the file claims lies within what was mapped or read.
  float sum = 0;
  for (std::size_t i = 0; i < index->floatCount(); ++i) {
    float value;
    std::memcpy(&value, index->vectors() + i, sizeof value);
    sum += value;
  }
  volatile float kept = sum;
  (void)kept;
  auto symbols = plim::plimParseSymbolsJson(plim::plimSymbolsJson(index->symbols));
  if (!symbols || *symbols != index->symbols) std::abort();
  if (plim::plimParseProjectsJson(plim::plimProjectsJson(index->projects)) != index->projects)
    std::abort();
  return 0;
}
