/*
 * Reads a matrix of floats from a .npy file in three steps: locate the header, take two dimensions
 * from its shape text, then copy the payload. Each step relies on the checks before it, so their
 * order matters: offsets are bounded before they are used, and the payload's size is matched
 * before memory is reserved for it. The header is searched with a pattern, not parsed as a Python
 * literal.
 */
#include "filter/centroids_file.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_util.h"
#include "base/regex.h"
#include "filter/classifier_error.h"

namespace vexa {
namespace {

// Goes from the highest byte down: the bytes 2C 01 give 1 × 256 + 44 = 300. The cast keeps bytes
// from 0x80 up from being sign-extended. The caller ensures that all width bytes exist.
uint32_t littleEndian(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A decimal integer with an optional sign and nothing else around it.
std::optional<int64_t> decimal(std::string_view text) {
  // from_chars takes a minus sign but no plus, so the plus is removed first; "+-3" must then be
  // refused explicitly.
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.starts_with('-'))) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping early means trailing characters, as in "768L"; a number too large for int64_t sets
  // the error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The integers of the header's shape tuple; entries that are not plain
// decimal integers (such as "768L") are left out.
std::optional<std::vector<int64_t>> shapeOf(std::string_view header) {
  static const base::Regex shapePattern = base::Regex::compile(R"('shape': \(([^)]+)\))").value();
  auto match = shapePattern.search(header);
  if (!match) return std::nullopt;
  std::string entries;
  std::string_view matched = header.substr(match->first, match->second - match->first);
  // Reduces the match to digits, signs and commas: "'shape': (2, 3)" becomes "2,3".
  for (size_t at = 0; at < matched.size();) {
    if (matched.substr(at).starts_with("'shape': (")) {
      at += std::strlen("'shape': (");
      continue;
    }
    if (matched[at] != ')' && matched[at] != ' ') entries += matched[at];
    ++at;
  }
  std::vector<int64_t> shape;
  // A trailing comma leaves an empty last entry, which decimal refuses, so "768," counts as one
  // dimension.
  for (size_t start = 0; start <= entries.size();) {
    size_t comma = std::min(entries.find(',', start), entries.size());
    if (auto value = decimal(std::string_view(entries).substr(start, comma - start))) shape.push_back(*value);
    start = comma + 1;
  }
  return shape;
}

}  // namespace

Result<Centroids> readCentroids(const std::filesystem::path& path) {
  // 1. The whole file, its magic and the header's place.
  auto bytes = base::readFile(path);
  if (!bytes) return Error{"cannot read " + path.string()};
  const std::string& file = *bytes;
  if (file.size() < 10 || static_cast<unsigned char>(file[0]) != 0x93 || file.compare(1, 5, "NUMPY") != 0)
    return ClassifierError::invalidCentroids("not a .npy magic header");
  // Version 1 stores the header length in two bytes; any other version is read with four, which
  // moves the header from offset 10 to 12.
  const bool shortLength = file[6] == 1;
  const size_t headerStart = shortLength ? 10 : 12;
  if (file.size() < headerStart) return ClassifierError::invalidCentroids("header runs past the end of the file");
  const size_t headerLength = littleEndian(file, 8, shortLength ? 2 : 4);
  // Subtracting cannot wrap, because the file is known to reach headerStart.
  if (headerLength > file.size() - headerStart)
    return ClassifierError::invalidCentroids("header runs past the end of the file");
  std::string_view header = std::string_view(file).substr(headerStart, headerLength);
  for (unsigned char c : header)
    if (c >= 0x80) return ClassifierError::invalidCentroids("bad header encoding");

  // 2. Two dimensions, neither negative.
  auto shape = shapeOf(header);
  if (!shape) return ClassifierError::invalidCentroids("no shape in header");
  if (shape->size() != 2)
    return ClassifierError::invalidCentroids("expected 2D, got " + std::to_string(shape->size()) + "D");
  // Has to precede the casts to size_t, which would turn -2 into a huge row count.
  if ((*shape)[0] < 0 || (*shape)[1] < 0) return ClassifierError::invalidCentroids("negative dimension in shape");

  // 3. The payload, exactly rows × columns floats.
  Centroids centroids;
  centroids.rows = static_cast<size_t>((*shape)[0]);
  centroids.columns = static_cast<size_t>((*shape)[1]);
  const size_t payload = file.size() - headerStart - headerLength;
  size_t count = 0, size = 0;
  // Without the overflow checks, 2^62 × 8 would wrap to 0 and could match an empty payload.
  if (__builtin_mul_overflow(centroids.rows, centroids.columns, &count) ||
      __builtin_mul_overflow(count, sizeof(float), &size) || size != payload)
    return ClassifierError::invalidCentroids("payload size mismatch");
  centroids.values.resize(count);
  // The payload is copied byte for byte, which is right only where floats are stored
  // little-endian.
  static_assert(std::endian::native == std::endian::little);
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (size > 0) std::memcpy(centroids.values.data(), file.data() + headerStart + headerLength, size);
  return centroids;
}

}  // namespace vexa
