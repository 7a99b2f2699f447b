/*
 * Maps a GGUF model file and turns its header, metadata and tensor index into the hash maps of a
 * GgufFile, leaving the tensor data in the mapping. Opening checks the path, maps the file and
 * runs one Parser, whose Cursor moves only forward, so each section must be read in file order.
 * The first error ends the parse and becomes the result. Later lookups use the maps, and tensor
 * views are computed from the data offset and point into the mapping.
 */
#include "quarn-tts/gguf/gguf_file.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace qtts {
namespace {

// Cursor copies file bytes straight into integers and floats without swapping, which gives the
// right values only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "model files are little-endian");

constexpr uint32_t kMagic = 0x46554747;  // "GGUF"
constexpr uint32_t kDefaultAlignment = 32;
// Real files nest one level (token and merge lists); the bound keeps a
// hostile file from exhausting the stack.
constexpr int kMaxArrayDepth = 64;
// The fewest bytes an index entry takes: name length, dimension count, type
// and offset.
constexpr uint64_t kMinTensorEntryBytes = 8 + 4 + 4 + 8;
// A key length, a value type and the narrowest value.
constexpr uint64_t kMinMetadataEntryBytes = 8 + 4 + 1;
// Array items held in memory may take the file's own size and this much
// more: a one-byte item costs a whole value in memory, so a count checked
// only against the bytes left could still ask for dozens of times the file.
constexpr uint64_t kArrayItemAllowance = 16u << 20;

// A read position over the mapped bytes: a read that the rest cannot
// satisfy moves to the end and fails.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  uint64_t position() const { return position_; }
  // The position never passes the size, so this subtraction cannot wrap.
  uint64_t remaining() const { return bytes_.size() - position_; }
  // A count of items of at least `itemBytes` each that the rest can hold.
  bool fits(uint64_t count, uint64_t itemBytes) const { return count <= remaining() / itemBytes; }

  // T must be a plain number type, since its bytes are filled by memcpy; the copy also makes
  // unaligned positions in the file harmless.
  template <class T>
  std::optional<T> read() {
    T value;
    if (!take(&value, sizeof value)) return std::nullopt;
    return value;
  }

  std::optional<std::string> readString() {
    auto length = read<uint64_t>();
    if (!length) return std::nullopt;
    // Compares the length with what is left instead of adding it to the position, because a length
    // near 2^64 would wrap the sum.
    if (*length > remaining()) {
      position_ = bytes_.size();
      return std::nullopt;
    }
    std::string_view raw = bytes_.substr(position_, *length);
    position_ += *length;
    // The stored text can differ from the file's bytes: an ill-formed byte becomes U+FFFD, so a
    // key holding one is found only under its repaired form.
    return vexa::base::validUtf8(raw);
  }

 private:
  bool take(void* into, size_t n) {
    if (n > remaining()) {
      // With the position at the end, the next number read fails too. Callers can therefore do
      // several reads in a row and test the results together.
      position_ = bytes_.size();
      return false;
    }
    std::memcpy(into, bytes_.data() + position_, n);
    position_ += n;
    return true;
  }

  std::string_view bytes_;
  uint64_t position_ = 0;
};

// The least room one value takes in the file, used to bound an array's count before memory is
// reserved. A string counts its 8-byte length, an array its element type and count, as both may be
// empty.
uint64_t smallestValueBytes(GgufValueType type) {
  switch (type) {
    case GgufValueType::UINT8:
    case GgufValueType::INT8:
    case GgufValueType::BOOL: return 1;
    case GgufValueType::UINT16:
    case GgufValueType::INT16: return 2;
    case GgufValueType::UINT32:
    case GgufValueType::INT32:
    case GgufValueType::FLOAT32: return 4;
    case GgufValueType::STRING:
    case GgufValueType::UINT64:
    case GgufValueType::INT64:
    case GgufValueType::FLOAT64: return 8;
    case GgufValueType::ARRAY: return 4 + 8;
  }
  // Must not be zero, since Cursor::fits divides by the result.
  return 1;
}

GgufError pastTheEnd(const GgufTensorInfo& info) {
  return GgufError::invalidFile("tensor " + info.name + ": data lies past the end of the file");
}

// Where the tensor's data starts in the file, when all of it lies inside.
std::optional<uint64_t> checkedDataStart(const GgufFile& file, const GgufTensorInfo& info) {
  auto size = ggufByteSize(info);
  uint64_t start = 0, end = 0;
  // Both sums are tested for overflow before the comparison: an offset just under 2^64 would
  // otherwise wrap to a small start and pass as inside the file.
  if (!size || __builtin_add_overflow(file.dataOffset, info.offset, &start) ||
      __builtin_add_overflow(start, *size, &end) || end > file.mapping->size())
    return std::nullopt;
  return start;
}

// Reads the header, metadata and index in order; every count is checked
// against the bytes left before anything is reserved for it.
class Parser {
 public:
  explicit Parser(std::string_view bytes) : in_(bytes), itemBudget_(bytes.size() + kArrayItemAllowance) {}

  std::optional<GgufError> parse(GgufFile& file) {
    if (auto error = readHeader(file)) return error;
    if (auto error = readMetadata(file)) return error;
    // Has to follow the metadata, where the alignment is stored, and come before the data offset
    // that is rounded with it.
    if (auto error = readAlignment(file)) return error;
    std::vector<GgufTensorInfo> index;
    if (auto error = readIndex(index)) return error;
    // The data section starts at the next multiple of the alignment after the index: position 24
    // with alignment 32 gives 55 & ~31 = 32. The cast widens the mask to 64 bits; a 32-bit
    // complement would clear the upper half of the position.
    file.dataOffset = (in_.position() + file.alignment - 1) & ~static_cast<uint64_t>(file.alignment - 1);
    return placeTensors(file, std::move(index));
  }

 private:
  std::optional<GgufError> readHeader(GgufFile& file) {
    auto magic = in_.read<uint32_t>();
    if (!magic) return GgufError::endOfData();
    if (*magic != kMagic) return GgufError::withCode(GgufError::Kind::InvalidMagic, *magic);
    auto version = in_.read<uint32_t>();
    if (!version) return GgufError::endOfData();
    if (*version != 2 && *version != 3) return GgufError::withCode(GgufError::Kind::UnsupportedVersion, *version);
    file.version = *version;
    auto tensorCount = in_.read<uint64_t>();
    auto metadataCount = in_.read<uint64_t>();
    if (!tensorCount || !metadataCount) return GgufError::endOfData();
    // Both sections follow, so together they must fit in what is left.
    if (!in_.fits(*metadataCount, kMinMetadataEntryBytes) || !in_.fits(*tensorCount, kMinTensorEntryBytes) ||
        *metadataCount * kMinMetadataEntryBytes > in_.remaining() - *tensorCount * kMinTensorEntryBytes)
      return GgufError::endOfData();
    // The two separate fits tests above run first, so neither product can overflow and the
    // subtraction cannot go below zero. From here both counts are bounded by the file's size,
    // which is what permits the two reserves.
    tensorCount_ = *tensorCount;
    metadataCount_ = *metadataCount;
    file.metadata.reserve(metadataCount_);
    file.tensors.reserve(tensorCount_);
    return std::nullopt;
  }

  std::optional<GgufError> readMetadata(GgufFile& file) {
    for (uint64_t i = 0; i < metadataCount_; ++i) {
      auto key = in_.readString();
      auto type = in_.read<uint32_t>();
      if (!key || !type) return GgufError::endOfData();
      GgufValue value;
      if (auto error = readValue(*type, value, 0)) return error;
      // When a key occurs twice, the later value replaces the earlier one, even if its type
      // differs.
      file.metadata.insert_or_assign(std::move(*key), std::move(value));
    }
    return std::nullopt;
  }

  std::optional<GgufError> readValue(uint32_t code, GgufValue& value, int depth) {
    // Tested before the cast, so the switch sees only known codes. Values at the top level and
    // array items both pass through here.
    if (code >= kGgufValueTypeCount) return GgufError::withCode(GgufError::Kind::UnknownValueType, code);
    switch (static_cast<GgufValueType>(code)) {
      case GgufValueType::UINT8: return scalar<uint8_t>(value);
      case GgufValueType::INT8: return scalar<int8_t>(value);
      case GgufValueType::UINT16: return scalar<uint16_t>(value);
      case GgufValueType::INT16: return scalar<int16_t>(value);
      case GgufValueType::UINT32: return scalar<uint32_t>(value);
      case GgufValueType::INT32: return scalar<int32_t>(value);
      case GgufValueType::FLOAT32: return scalar<float>(value);
      case GgufValueType::UINT64: return scalar<uint64_t>(value);
      case GgufValueType::INT64: return scalar<int64_t>(value);
      case GgufValueType::FLOAT64: return scalar<double>(value);
      case GgufValueType::BOOL: {
        auto byte = in_.read<uint8_t>();
        if (!byte) return GgufError::endOfData();
        // Any nonzero byte counts as true.
        value.payload = *byte != 0;
        return std::nullopt;
      }
      case GgufValueType::STRING: {
        auto text = in_.readString();
        if (!text) return GgufError::endOfData();
        value.payload = std::move(*text);
        return std::nullopt;
      }
      // An array directly under a key has depth 1, so 64 levels are accepted and the 65th is
      // refused.
      case GgufValueType::ARRAY: return readArray(value, depth + 1);
    }
    return std::nullopt;
  }

  std::optional<GgufError> readArray(GgufValue& value, int depth) {
    // readValue and readArray call each other, one pair of stack frames per level; this test is
    // what ends that recursion on a deeply nested file.
    if (depth > kMaxArrayDepth)
      return GgufError::invalidFile("metadata arrays nested deeper than " + std::to_string(kMaxArrayDepth));
    auto elementCode = in_.read<uint32_t>();
    if (!elementCode) return GgufError::endOfData();
    if (*elementCode >= kGgufValueTypeCount)
      return GgufError::withCode(GgufError::Kind::UnknownValueType, *elementCode);
    auto elementType = static_cast<GgufValueType>(*elementCode);
    auto count = in_.read<uint64_t>();
    // The element code must already be known to be valid here, because it selects the divisor. For
    // an array of arrays each item needs 12 bytes, so 1200 bytes left allow at most 100 items.
    if (!count || !in_.fits(*count, smallestValueBytes(elementType))) return GgufError::endOfData();
    if (*count > itemBudget_ / sizeof(GgufValue))
      return GgufError::invalidFile("metadata arrays hold more items than a file of this size can");
    // Charged before the resize and never given back, so all arrays of the file share one budget,
    // nested ones included. The test above divides instead of multiplying, so this product cannot
    // overflow.
    itemBudget_ -= *count * sizeof(GgufValue);
    GgufArray array;
    array.elementType = elementType;
    array.items.resize(*count);
    for (GgufValue& item : array.items)
      if (auto error = readValue(*elementCode, item, depth)) return error;
    // The value receives the array only after every item was read.
    value.payload = std::move(array);
    return std::nullopt;
  }

  template <class T>
  std::optional<GgufError> scalar(GgufValue& value) {
    // The payload keeps the exact type read, with no widening, and the typed lookups depend on
    // that: a UINT8 is not found as a uint32_t.
    auto number = in_.read<T>();
    if (!number) return GgufError::endOfData();
    value.payload = *number;
    return std::nullopt;
  }

  std::optional<GgufError> readAlignment(GgufFile& file) {
    // A missing key, or one of a kind that qttsGgufGetU32 does not accept, gives the default: the
    // string "64" leaves the alignment at 32.
    file.alignment = qttsGgufGetU32(file, "general.alignment").value_or(kDefaultAlignment);
    // Rejects zero as well. The rounding in parse masks with alignment - 1, which works only for
    // powers of two.
    if (!std::has_single_bit(file.alignment))
      return GgufError::invalidFile("general.alignment " + std::to_string(file.alignment) +
                                    " is not a power of two");
    return std::nullopt;
  }

  std::optional<GgufError> readIndex(std::vector<GgufTensorInfo>& index) {
    index.reserve(tensorCount_);
    for (uint64_t i = 0; i < tensorCount_; ++i) {
      GgufTensorInfo info;
      auto name = in_.readString();
      auto dimCount = in_.read<uint32_t>();
      // The dimension count is checked before the resize below: a count of 2^31 would otherwise
      // ask for 16 GiB.
      if (!name || !dimCount || !in_.fits(*dimCount, sizeof(uint64_t))) return GgufError::endOfData();
      info.name = std::move(*name);
      info.dims.resize(*dimCount);
      for (uint64_t& extent : info.dims) {
        auto value = in_.read<uint64_t>();
        if (!value) return GgufError::endOfData();
        extent = *value;
      }
      auto typeCode = in_.read<uint32_t>();
      if (!typeCode) return GgufError::endOfData();
      auto type = ggmlTypeFromCode(*typeCode);
      // Refusing unknown codes here guarantees that the traits lookup in ggufByteSize finds a row
      // for every indexed tensor.
      if (!type) return GgufError::withCode(GgufError::Kind::UnknownTensorType, *typeCode);
      info.type = *type;
      auto offset = in_.read<uint64_t>();
      if (!offset) return GgufError::endOfData();
      info.offset = *offset;
      index.push_back(std::move(info));
    }
    return std::nullopt;
  }

  // Every entry's data must lie inside the file before any is handed out.
  std::optional<GgufError> placeTensors(GgufFile& file, std::vector<GgufTensorInfo> index) {
    for (GgufTensorInfo& info : index) {
      // The two overflow tests come before the range test, which would also fail on them but
      // report data past the end instead of the real cause.
      if (!ggufElementCount(info)) return GgufError::invalidFile("tensor " + info.name + ": element count overflows");
      if (!ggufByteSize(info)) return GgufError::invalidFile("tensor " + info.name + ": byte size overflows");
      if (!checkedDataStart(file, info)) return pastTheEnd(info);
      // The key needs its own copy, since info is moved into the map. A repeated name keeps the
      // later entry, though the earlier one had to pass the checks too.
      std::string name = info.name;
      file.tensors.insert_or_assign(std::move(name), std::move(info));
    }
    return std::nullopt;
  }

  Cursor in_;
  uint64_t tensorCount_ = 0;
  uint64_t metadataCount_ = 0;
  // Starts at the file's size plus the fixed allowance.
  uint64_t itemBudget_;  // bytes that array items may still take in memory
};

// Null both when the key is missing and when its value has another type; otherwise a pointer into
// the file's metadata.
template <class T>
const T* valueOf(const GgufFile& file, std::string_view key) {
  const GgufValue* value = qttsGgufGet(file, key);
  return value ? value->as<T>() : nullptr;
}

}  // namespace

std::optional<uint64_t> ggufElementCount(const GgufTensorInfo& info) {
  // Starting at 1 makes a tensor without dimensions a scalar of one element.
  uint64_t count = 1;
  for (uint64_t extent : info.dims)
    if (__builtin_mul_overflow(count, extent, &count)) return std::nullopt;
  return count;
}

std::optional<uint64_t> ggufByteSize(const GgufTensorInfo& info) {
  auto count = ggufElementCount(info);
  if (!count) return std::nullopt;
  const GgmlTypeTraits& traits = ggmlTypeTraits(info.type);
  // Rounds up without adding to the count, which could overflow: 40 elements in blocks of 32 give
  // 1 + 1 = 2 blocks.
  uint64_t blocks = *count / traits.blockElements + (*count % traits.blockElements != 0);
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(blocks, traits.blockBytes, &bytes)) return std::nullopt;
  return bytes;
}

GgufResult<GgufFile> qttsOpenGguf(std::string_view path) {
  // The system calls take a C string, which would end at the NUL and name a different path.
  if (path.find('\0') != std::string_view::npos) return GgufError::io("the path holds a NUL byte");
  std::string pathText(path);
  // A pipe or a device would be read without end; model files are files.
  struct stat st{};
  if (::stat(pathText.c_str(), &st) != 0) return GgufError::io(pathText + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return GgufError::io(pathText + ": not a regular file");
  auto mapped = vexa::base::MappedFile::open(pathText);
  if (!mapped) return GgufError::io(mapped.error());

  GgufFile file;
  // The mapping has to be in place before parsing: the parser reads its bytes, and the range
  // checks ask for its size.
  file.mapping = std::move(*mapped);
  Parser parser(file.mapping->bytes());
  if (auto error = parser.parse(file)) return std::move(*error);
  return file;
}

// The pointer refers to the entry inside the file, so it must not outlive the file or that entry.
const GgufValue* qttsGgufGet(const GgufFile& file, std::string_view key) {
  auto found = file.metadata.find(std::string(key));
  return found == file.metadata.end() ? nullptr : &found->second;
}

std::optional<uint32_t> qttsGgufGetU32(const GgufFile& file, std::string_view key) {
  if (auto* value = valueOf<uint32_t>(file, key)) return *value;
  if (auto* value = valueOf<int32_t>(file, key)) return static_cast<uint32_t>(*value);
  if (auto* value = valueOf<uint64_t>(file, key)) return static_cast<uint32_t>(*value);
  return std::nullopt;
}

std::optional<float> qttsGgufGetF32(const GgufFile& file, std::string_view key) {
  if (auto* value = valueOf<float>(file, key)) return *value;
  if (auto* value = valueOf<double>(file, key)) return static_cast<float>(*value);
  return std::nullopt;
}

GgufResult<GgufTensorInfo> qttsGgufTensorInfo(const GgufFile& file, std::string_view name) {
  auto found = file.tensors.find(std::string(name));
  if (found == file.tensors.end()) return GgufError::tensorNotFound(std::string(name));
  return found->second;
}

GgufResult<uint64_t> qttsGgufTensorOffset(const GgufFile& file, std::string_view name) {
  auto found = file.tensors.find(std::string(name));
  if (found == file.tensors.end()) return GgufError::tensorNotFound(std::string(name));
  // The sum cannot wrap for a file from qttsOpenGguf, where the same addition was checked for
  // every tensor.
  return file.dataOffset + found->second.offset;
}

GgufResult<std::span<const uint8_t>> qttsGgufTensorData(const GgufFile& file, std::string_view name) {
  auto found = file.tensors.find(std::string(name));
  if (found == file.tensors.end()) return GgufError::tensorNotFound(std::string(name));
  const GgufTensorInfo& info = found->second;
  // The range is computed again from the current fields, so a GgufFile changed after opening gets
  // an error instead of a view outside the mapping.
  auto start = checkedDataStart(file, info);
  if (!start) return pastTheEnd(info);
  auto* base = reinterpret_cast<const uint8_t*>(file.mapping->data());
  // The size is present here, because checkedDataStart succeeds only when it is. The view owns
  // nothing and lasts only as long as the mapping.
  return std::span<const uint8_t>(base + *start, *ggufByteSize(info));
}

}  // namespace qtts
