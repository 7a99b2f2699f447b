#include "embedding/safetensors.h"

#include "base/json.h"

namespace vexa {
namespace {

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

Result<std::shared_ptr<SafetensorsFile>> SafetensorsFile::open(const std::filesystem::path& path) {
  std::shared_ptr<SafetensorsFile> file(new SafetensorsFile);
  file->path_ = path.string();
  auto mapped = base::MappedFile::open(path);
  if (!mapped) return Error{mapped.error()};
  file->file_ = std::move(*mapped);
  const size_t size = file->file_->size();
  if (size < 8) return Error{file->path_ + " is not a safetensors file"};

  const auto* bytes = reinterpret_cast<const unsigned char*>(file->file_->data());
  uint64_t headerSize = 0;
  for (int i = 7; i >= 0; --i) headerSize = (headerSize << 8) | bytes[i];
  if (headerSize > size - 8) return Error{file->path_ + ": header runs past the end of the file"};
  json header = json::parse(bytes + 8, bytes + 8 + headerSize, nullptr, false);
  if (header.is_discarded() || !header.is_object()) return Error{file->path_ + ": header is not a JSON object"};

  const unsigned char* data = bytes + 8 + headerSize;
  size_t dataSize = size - 8 - headerSize;
  for (auto it = header.begin(); it != header.end(); ++it) {
    if (it.key() == "__metadata__") {
      if (!it.value().is_object()) return Error{file->path_ + ": __metadata__ is not an object"};
      for (auto entry = it.value().begin(); entry != it.value().end(); ++entry)
        if (entry.value().is_string()) file->metadata_[entry.key()] = entry.value().get<std::string>();
      continue;
    }
    const json& entry = it.value();
    std::string dtype = entry.value("dtype", std::string());
    size_t width = dtype == "F32" ? 4 : dtype == "BF16" ? 2 : 0;
    if (width == 0) return Error{file->path_ + ": tensor " + it.key() + " has unsupported dtype " + dtype};
    auto shape = entry.value("shape", std::vector<int64_t>());
    auto offsets = entry.value("data_offsets", std::vector<uint64_t>());
    uint64_t elements = 1;
    for (int64_t d : shape) {
      if (d < 0) return Error{file->path_ + ": tensor " + it.key() + " has a negative dimension"};
      elements *= static_cast<uint64_t>(d);
    }
    if (offsets.size() != 2 || offsets[0] > offsets[1] || offsets[1] > dataSize ||
        offsets[1] - offsets[0] != elements * width)
      return Error{file->path_ + ": tensor " + it.key() + " has bad data offsets"};
    if ((reinterpret_cast<uintptr_t>(data + offsets[0]) % width) != 0)
      return Error{file->path_ + ": tensor " + it.key() + " is not aligned"};
    file->tensors_[it.key()] = {dtype == "F32" ? DType::f32 : DType::bf16, shape, data + offsets[0]};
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
