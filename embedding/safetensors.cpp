/*
 * Turns a mapped tensor file into a table of named views. Opening checks the length prefix, the
 * JSON header and each tensor's type, shape, offsets and alignment before its view enters the
 * table, so a lookup only has to find the name and compare shapes. The views hold raw pointers
 * into the mapping that the file object owns, so they must not outlive that object.
 */
#include "embedding/safetensors.h"

#include <type_traits>

#include "base/json.h"

namespace vexa {
namespace {

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// A member that is a list of integers, each checked by `fits`; nothing for a
// missing member or any other shape.
template <class Int>
std::optional<std::vector<Int>> integerList(const json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_array()) return std::nullopt;
  std::vector<Int> out;
  for (const json& item : *it) {
    if (!item.is_number_integer()) return std::nullopt;
    // Unsigned items are taken whole, so offsets above the int64_t range survive; an item that is
    // still signed here is refused when negative. For a signed Int the value goes straight through
    // int64_t, where 2^63 turns negative and is caught by the dimension check in open.
    if constexpr (std::is_unsigned_v<Int>) {
      if (item.is_number_unsigned()) {
        out.push_back(item.get<Int>());
        continue;
      }
      if (item.get<int64_t>() < 0) return std::nullopt;
    }
    out.push_back(static_cast<Int>(item.get<int64_t>()));
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<SafetensorsFile>> SafetensorsFile::open(const std::filesystem::path& path) {
  // The constructor is private, so make_shared could not call it.
  std::shared_ptr<SafetensorsFile> file(new SafetensorsFile);
  file->path_ = path.string();
  auto mapped = base::MappedFile::open(path);
  if (!mapped) return Error{mapped.error()};
  file->file_ = std::move(*mapped);
  const size_t size = file->file_->size();
  if (size < 8) return Error{file->path_ + " is not a safetensors file"};

  const auto* bytes = reinterpret_cast<const unsigned char*>(file->file_->data());
  uint64_t headerSize = 0;
  // Little-endian, built from the highest byte down: the bytes 10 01 00 … (hex) give 0x0110, or
  // 272.
  for (int i = 7; i >= 0; --i) headerSize = (headerSize << 8) | bytes[i];
  // Subtracting from the size, already known to be at least 8, cannot wrap, whereas headerSize + 8
  // could.
  if (headerSize > size - 8) return Error{file->path_ + ": header runs past the end of the file"};
  auto header = base::parseJson(std::string_view(reinterpret_cast<const char*>(bytes) + 8, headerSize));
  if (!header || !header->is_object()) return Error{file->path_ + ": header is not a JSON object"};

  const unsigned char* data = bytes + 8 + headerSize;
  size_t dataSize = size - 8 - headerSize;
  for (auto it = header->begin(); it != header->end(); ++it) {
    if (it.key() == "__metadata__") {
      if (!it.value().is_object()) return Error{file->path_ + ": __metadata__ is not an object"};
      for (auto entry = it.value().begin(); entry != it.value().end(); ++entry)
        if (entry.value().is_string()) file->metadata_[entry.key()] = entry.value().get<std::string>();
      continue;
    }
    const json& entry = it.value();
    const std::string tensor = file->path_ + ": tensor " + it.key();
    if (!entry.is_object()) return Error{tensor + " is not described by an object"};
    std::string dtype = base::textField(entry, "dtype").value_or("");
    size_t width = dtype == "F32" ? 4 : dtype == "BF16" ? 2 : 0;
    if (width == 0) return Error{tensor + " has unsupported dtype " + dtype};
    auto shape = integerList<int64_t>(entry, "shape");
    if (!shape) return Error{tensor + " has no list of integers for its shape"};
    auto offsets = integerList<uint64_t>(entry, "data_offsets");
    // Starts at the element width, so F32 with shape [2,2] wants 4 × 2 × 2 = 16 bytes and an empty
    // shape wants one element.
    uint64_t bytesWanted = width;
    for (int64_t d : *shape) {
      if (d < 0) return Error{tensor + " has a negative dimension"};
      if (__builtin_mul_overflow(bytesWanted, static_cast<uint64_t>(d), &bytesWanted))
        return Error{tensor + " is larger than any file"};
    }
    // Offsets count from the end of the header. The order matters: the start is known not to
    // exceed the end before the two are subtracted.
    if (!offsets || offsets->size() != 2 || (*offsets)[0] > (*offsets)[1] || (*offsets)[1] > dataSize ||
        (*offsets)[1] - (*offsets)[0] != bytesWanted)
      return Error{tensor + " has bad data offsets"};
    const uint64_t begin = (*offsets)[0];
    // Elements are read in place through typed pointers, so the address itself must be a multiple
    // of the width.
    if ((reinterpret_cast<uintptr_t>(data + begin) % width) != 0) return Error{tensor + " is not aligned"};
    file->tensors_[it.key()] = {dtype == "F32" ? DType::f32 : DType::bf16, std::move(*shape), data + begin};
  }
  return file;
}

Result<TensorView> SafetensorsFile::tensor(const std::string& name, const std::vector<int64_t>& shape) const {
  auto it = tensors_.find(name);
  if (it == tensors_.end()) return Error{path_ + ": tensor " + name + " is missing"};
  if (it->second.shape != shape)
    return Error{path_ + ": tensor " + name + " has shape " + shapeText(it->second.shape) + ", config wants " +
                 shapeText(shape)};
  return it->second;
}

}  // namespace vexa
