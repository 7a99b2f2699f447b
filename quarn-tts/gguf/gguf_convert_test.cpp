#include "quarn-tts/gguf/gguf_convert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "base/file_util.h"
#include "base/process.h"
#include "quarn-tts/gguf/gguf_test_bytes.h"

namespace qtts {
namespace {

using testing::TempFolder;

const std::string kReference = VEXA_TEST_DATA_DIR "/quarn_reference.py";

// The numpy reference's floats for the same bytes.
std::vector<float> reference(const TempFolder& folder, std::vector<std::string> args, const std::string& bytes) {
  auto in = folder.write("in.bin", bytes);
  auto out = folder.path() / "out.bin";
  std::vector<std::string> argv = {"/usr/bin/python3", kReference};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(in.string());
  argv.push_back(out.string());
  auto run = vexa::base::runProcess(argv);
  EXPECT_TRUE(run.ok() && run->exitCode == 0) << (run.ok() ? run->err : run.error());
  std::string floats = vexa::base::readFile(out).value_or("");
  std::vector<float> values(floats.size() / 4);
  std::memcpy(values.data(), floats.data(), values.size() * 4);
  return values;
}

// Bit for bit, but any NaN matches a NaN of the same sign.
void expectSameFloats(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i]) && std::signbit(got[i]) == std::signbit(want[i])) << "at " << i;
    } else {
      EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << "at " << i << ": " << got[i];
    }
  }
}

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
