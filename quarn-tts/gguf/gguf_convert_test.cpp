#include "quarn-tts/gguf/gguf_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quarn-tts/gguf/gguf_test_support.h"

namespace qtts {
namespace {

using testing::expectSameFloats;
using testing::reference;
using testing::TempFolder;

TEST(GgufConvertTest, WidensEveryHalfExactly) {
  std::string halves(2 * 65536, '\0');
  for (uint32_t h = 0; h < 65536; ++h) {
    halves[2 * h] = static_cast<char>(h & 0xff);
    halves[2 * h + 1] = static_cast<char>(h >> 8);
  }
  TempFolder folder;
  auto want = reference(folder, {"f16"}, halves);
  auto got = qttsGgufF16ToF32(std::span(reinterpret_cast<const uint8_t*>(halves.data()), halves.size()), 65536);
  expectSameFloats(got, want);
  // Spot values that a wrong exponent bias or subnormal shift would move.
  EXPECT_EQ(got[0x0001], std::ldexp(1.0f, -24));
  EXPECT_EQ(got[0x03ff], std::ldexp(1023.0f, -24));
  EXPECT_EQ(got[0x3c00], 1.0f);
  EXPECT_EQ(got[0xfc00], -INFINITY);
}

TEST(GgufConvertTest, DequantisesQ8_0BlocksAsTheReference) {
  struct Block {
    uint16_t scale;
    int fill;  // -1: random bytes
  };
  const Block blocks[] = {
      {0x3c00, -1},  {0x2e66, -1}, {0x0001, -128},  // a subnormal scale
      {0x8000, 5},   {0x7c00, 0},                  // -0, and infinity times 0
      {0xfc00, -1},  {0x7e00, 3},                  // NaN scale
      {0x5bff, 127},
  };
  std::mt19937 random(60);
  std::string data;
  for (const Block& block : blocks) {
    data.push_back(static_cast<char>(block.scale & 0xff));
    data.push_back(static_cast<char>(block.scale >> 8));
    for (int i = 0; i < 32; ++i) data.push_back(static_cast<char>(block.fill < 0 ? random() : block.fill));
  }
  TempFolder folder;
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  // A whole tensor, one that ends inside its last block, and a view one
  // block short of its tensor.
  struct {
    const char* name;
    std::vector<uint64_t> dims;
    size_t viewBytes;
    uint64_t values;
  } cases[] = {
      {"whole", {64, 4}, data.size(), 256},
      {"partial last block", {40}, 68, 40},
      {"short view", {32, 8}, data.size() - 34, 224},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GgufTensorInfo info{"t", c.dims, 0, GgmlType::Q8_0};
    auto want = reference(folder, {"q8_0", std::to_string(c.values)}, data.substr(0, c.viewBytes));
    expectSameFloats(qttsGgufDequantQ8_0(info, bytes.first(c.viewBytes)), want);
  }
}

}  // namespace
}  // namespace qtts
