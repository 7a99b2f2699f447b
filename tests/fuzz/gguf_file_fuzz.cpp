// libFuzzer entry over the model-file reader: any bytes, opened through the
// same path as a file on disk, and everything an opened file hands out read
// to its last byte, so a view past the mapping shows under AddressSanitizer.
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <string>

#include "quarn-tts/gguf/gguf_convert.h"
#include "quarn-tts/gguf/gguf_file.h"

namespace {

constexpr uint64_t kMostConverted = 1 << 16;

volatile uint32_t gSink;

void walk(const qtts::GgufValue& value) {
  if (const auto* array = value.as<qtts::GgufArray>())
    for (const auto& item : array->items) walk(item);
  else if (const auto* text = value.as<std::string>())
    gSink = gSink + static_cast<uint32_t>(text->size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("gguf-fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  auto file = qtts::qttsOpenGguf(path);
  if (!file) {
    gSink = static_cast<uint32_t>(file.error().text().size());
    return 0;
  }
  for (const auto& [key, value] : file->metadata) {
    walk(value);
    gSink = gSink + qtts::qttsGgufGetU32(*file, key).value_or(0) +
            std::bit_cast<uint32_t>(qtts::qttsGgufGetF32(*file, key).value_or(0));
  }
  for (const auto& [name, info] : file->tensors) {
    auto view = qtts::qttsGgufTensorData(*file, name);
    if (!view) __builtin_trap();
    uint32_t sum = 0;
    for (uint8_t byte : *view) sum += byte;
    gSink = gSink + sum + static_cast<uint32_t>(*qtts::qttsGgufTensorOffset(*file, name));
    uint64_t count = *qtts::ggufElementCount(info);
    if (count > kMostConverted) continue;
    if (info.type == qtts::GgmlType::F16) gSink = gSink + qtts::qttsGgufF16ToF32(*view, count).size();
    if (info.type == qtts::GgmlType::Q8_0) gSink = gSink + qtts::qttsGgufDequantQ8_0(info, *view).size();
  }
  return 0;
}
