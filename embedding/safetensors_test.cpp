/*
 * Writes small files, each with one header and sixteen data bytes, and opens them through the real
 * mapping and parsing code. One table covers both outcomes: an empty expected error means the
 * tensor must be found with its shape, any other text must occur in the message returned.
 */
#include "embedding/safetensors.h"

#include <gtest/gtest.h>

#include <string>

#include "base/file_util.h"

namespace vexa {
namespace {

// The header's length (8 bytes, little-endian), the header padded with
// blanks so the data is aligned, then the data.
std::string safetensorsBytes(std::string header, const std::string& data) {
  // The outer remainder keeps an already aligned header unchanged: 59 bytes gain 5 blanks, 64 gain
  // none. With the 8-byte length in front, the data then starts at a multiple of 8.
  header.append((8 - header.size() % 8) % 8, ' ');
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((header.size() >> (8 * i)) & 0xff);
  return bytes + header + data;
}

TEST(SafetensorsTest, OpensAWellFormedFileAndRefusesHostileHeadersWithAMessage) {
  const std::string data(16, '\0');
  struct Case {
    const char* name;
    std::string header;
    const char* error;  // empty: the file opens
  };
  // Nesting this deep has to come back as a parse failure rather than exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // In the overflow case 4 × 2^32 still fits in 64 bits, but the second factor brings it to 2^66.
  // The negative offset already fails as an unsigned list, hence the offsets message.
  const Case cases[] = {
      {"two floats by two", R"({"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]}})", ""},
      {"a shape that is a text", R"({"w":{"dtype":"F32","shape":"32","data_offsets":[0,16]}})",
       "tensor w has no list of integers for its shape"},
      {"a dimension that is a text", R"({"w":{"dtype":"F32","shape":[2,"2"],"data_offsets":[0,16]}})",
       "tensor w has no list of integers for its shape"},
      {"a tensor that is a number", R"({"w":4})", "tensor w is not described by an object"},
      {"a dtype that is a number", R"({"w":{"dtype":4,"shape":[4],"data_offsets":[0,16]}})",
       "tensor w has unsupported dtype"},
      {"offsets that are texts", R"({"w":{"dtype":"F32","shape":[4],"data_offsets":["0","16"]}})",
       "tensor w has bad data offsets"},
      {"a negative offset", R"({"w":{"dtype":"F32","shape":[4],"data_offsets":[-16,0]}})",
       "tensor w has bad data offsets"},
      {"dimensions whose product overflows",
       R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,0]}})",
       "tensor w is larger than any file"},
      {"a member nested 100k deep", R"({"__metadata__":{"x":)" + deep + "}}", "header is not a JSON object"},
  };
  auto dir = *base::makeTempDir("vexa-safetensors-");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / "model.safetensors";
    ASSERT_TRUE(base::writeFileAtomically(path, safetensorsBytes(c.header, data), 0600));
    auto file = SafetensorsFile::open(path);
    if (*c.error == '\0') {
      ASSERT_TRUE(file.ok()) << file.error();
      EXPECT_TRUE((*file)->tensor("w", {2, 2}).ok());
    } else {
      ASSERT_FALSE(file.ok());
      // A substring is enough, since the message begins with the temporary path.
      EXPECT_NE(file.error().find(c.error), std::string::npos) << file.error();
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vexa
