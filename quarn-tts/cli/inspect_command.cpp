/*
 * Opens a GGUF file and prints what the reader found, with one line for the header and one for
 * each metadata key and tensor. The entries are listed through sorted pointers, so the order does
 * not depend on how the containers iterate. The helpers keep a value short enough for its line:
 * long strings are cut, and arrays show only their element kind and length.
 */
#include "quarn-tts/cli/inspect_command.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "quarn-tts/gguf/gguf_file.h"

namespace qtts {
namespace {

constexpr size_t kShownTextBytes = 60;

// Escapes control bytes, quotes and backslashes, so a value cannot break its line or end its
// quotes early. The limit counts bytes of the input, so with escapes the result can be longer than
// 60.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kShownTextBytes; ++i) {
    // As a signed char, a byte from 0x80 up would be negative and pass the c < 0x20 test;
    // unsigned, it is copied unchanged.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  // The dots stand outside the closing quote, which tells a cut text from one that itself ends in
  // dots.
  return out + (text.size() > kShownTextBytes ? "\"..." : "\"");
}

std::string shown(const GgufValue& value) {
  // The branch is chosen at compile time for each payload type. bool needs its own, since the last
  // branch would print it as 1 or 0.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return quoted(v);
        } else if constexpr (std::is_same_v<T, GgufArray>) {
          return std::string(ggufValueTypeName(v.elementType)) + "[" + std::to_string(v.items.size()) + "]";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_floating_point_v<T>) {
          char text[32];
          // Nine significant digits tell any two 32-bit floats apart; a double may be shown
          // rounded.
          std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
          return text;
        } else {
          return std::to_string(v);
        }
      },
      value.payload);
}

std::string extents(const std::vector<uint64_t>& dims) {
  std::string out = "[";
  for (size_t i = 0; i < dims.size(); ++i) out += (i ? ", " : "") + std::to_string(dims[i]);
  return out + "]";
}

}  // namespace

int inspectCommand(std::string_view path, std::ostream& out, std::ostream& err) {
  auto file = qttsOpenGguf(path);
  if (!file) {
    err << file.error().text() << "\n";
    return 1;
  }
  out << "GGUF version " << file->version << ": " << file->tensors.size() << " tensors, " << file->metadata.size()
      << " metadata keys, alignment " << file->alignment << ", data at " << file->dataOffset << "\n";

  // The pointers lead into file, which must stay unchanged until the listing is done.
  std::vector<const std::pair<const std::string, GgufValue>*> keys;
  for (const auto& entry : file->metadata) keys.push_back(&entry);
  std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (auto* entry : keys)
    out << "metadata " << entry->first << " " << ggufValueTypeName(entry->second.type()) << " "
        << shown(entry->second) << "\n";

  std::vector<const GgufTensorInfo*> tensors;
  for (const auto& entry : file->tensors) tensors.push_back(&entry.second);
  // Offset order makes the list follow the layout of the data; the name settles the order of
  // tensors with equal offsets.
  std::sort(tensors.begin(), tensors.end(),
            [](auto* a, auto* b) { return std::tie(a->offset, a->name) < std::tie(b->offset, b->name); });
  // A tensor's offset counts from the start of the data, so dataOffset is added to print its place
  // in the file: 64 with data at 4096 is shown as 4160.
  for (const GgufTensorInfo* info : tensors)
    out << "tensor " << info->name << " " << ggmlTypeName(info->type) << " " << extents(info->dims) << " offset "
        << file->dataOffset + info->offset << " size " << *ggufByteSize(*info) << "\n";
  return 0;
}

}  // namespace qtts
