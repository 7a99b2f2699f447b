// libFuzzer entry over the safetensors reader: any bytes as the header of a
// file with a little data after it, opened through the same path as a model
// on disk, and every tensor it accepts read to its last byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "embedding/safetensors.h"

namespace {

constexpr size_t kDataBytes = 256;

volatile uint32_t gSink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("safetensors-fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((static_cast<uint64_t>(size) >> (8 * i)) & 0xff);
  bytes.append(reinterpret_cast<const char*>(data), size);
  bytes.append(kDataBytes, '\x3f');
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return 0;

  auto file = vexa::SafetensorsFile::open(path);
  if (!file) {
    gSink = static_cast<uint32_t>(file.error().size());
    return 0;
  }
  for (const auto& [key, value] : (*file)->metadata()) gSink = gSink + static_cast<uint32_t>(value.size());
  for (const char* name : {"w", "weight", "embed_tokens.weight"}) {
    if (!(*file)->has(name)) continue;
    // The shape it was stored with is the one asked for.
    for (std::vector<int64_t> shape : {std::vector<int64_t>{}, {1}, {2}, {4}, {2, 2}, {4, 4}, {8, 8}}) {
      auto view = (*file)->tensor(name, shape);
      if (!view) continue;
      uint64_t count = 1;
      for (int64_t d : view->shape) count *= static_cast<uint64_t>(d);
      size_t width = view->dtype == vexa::DType::f32 ? 4 : 2;
      const auto* first = static_cast<const uint8_t*>(view->data);
      uint32_t sum = 0;
      for (uint64_t i = 0; i < count * width; ++i) sum += first[i];
      gSink = gSink + sum;
    }
  }
  return 0;
}
