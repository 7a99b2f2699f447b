#pragma once
// A model file mapped read-only and parsed once: its metadata and tensor
// index in hash maps, the tensor data left in place in the mapping. Every
// tensor's data range was checked against the file at open, so the offsets
// and views handed out below never point past its end.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "base/mapped_file.h"
#include "quarn-tts/gguf/ggml_type.h"
#include "quarn-tts/gguf/gguf_error.h"
#include "quarn-tts/gguf/gguf_value.h"

namespace qtts {

template <class T>
using GgufResult = vexa::Expected<T, GgufError>;

struct GgufTensorInfo {
  std::string name;
  std::vector<uint64_t> dims;  // innermost (fastest-varying) extent first
  uint64_t offset = 0;         // from the start of the data section
  GgmlType type = GgmlType::F32;
};

// The product of the extents (1 for none), and the bytes of the whole
// blocks that hold them; nothing when either overflows 64 bits.
std::optional<uint64_t> ggufElementCount(const GgufTensorInfo& info);
std::optional<uint64_t> ggufByteSize(const GgufTensorInfo& info);

struct GgufFile {
  uint32_t version = 0;
  std::unordered_map<std::string, GgufValue> metadata;
  std::unordered_map<std::string, GgufTensorInfo> tensors;
  // Shared, so that buffers made over the mapped bytes keep them alive.
  std::shared_ptr<const vexa::base::MappedFile> mapping;
  uint64_t dataOffset = 0;
  uint32_t alignment = 32;
};

GgufResult<GgufFile> qttsOpenGguf(std::string_view path);

const GgufValue* qttsGgufGet(const GgufFile& file, std::string_view key);
// UINT32 as is, INT32 as its bit pattern, UINT64 cut to its low 32 bits.
std::optional<uint32_t> qttsGgufGetU32(const GgufFile& file, std::string_view key);
// FLOAT32 as is, FLOAT64 rounded to the nearest float.
std::optional<float> qttsGgufGetF32(const GgufFile& file, std::string_view key);

GgufResult<GgufTensorInfo> qttsGgufTensorInfo(const GgufFile& file, std::string_view name);
// The absolute file offset of the tensor's data.
GgufResult<uint64_t> qttsGgufTensorOffset(const GgufFile& file, std::string_view name);
GgufResult<std::span<const uint8_t>> qttsGgufTensorData(const GgufFile& file, std::string_view name);

}  // namespace qtts
