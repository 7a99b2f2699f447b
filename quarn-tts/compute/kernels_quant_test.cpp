#include "quarn-tts/compute/kernels_quant.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "quarn-tts/gguf/gguf_file.h"
#include "quarn-tts/gguf/gguf_test_support.h"

namespace qtts {
namespace {

// The generator's random blocks of each product type, widened by the
// kernels' row reader and by the numpy reference written from the
// published layouts: the same floats, bit for bit.
TEST(KernelsQuantTest, BlocksWidenAsTheReferenceReadsThem) {
  testing::TempFolder folder;
  auto made = vexa::base::runProcess(
      {"/usr/bin/python3", VEXA_TEST_DATA_DIR "/make_quarn_model.py", folder.path().string(), "--seeds"});
  ASSERT_TRUE(made.ok() && made->exitCode == 0) << (made.ok() ? made->err : made.error());
  auto file = qttsOpenGguf((folder.path() / "quants.gguf").string());
  ASSERT_TRUE(file.ok()) << file.error().text();
  struct Case {
    const char* tensor;
    const char* mode;
    GgmlType type;
  };
  for (auto [tensor, mode, type] : {Case{"q4_0", "q4_0", GgmlType::Q4_0}, Case{"q8_0", "q8_0", GgmlType::Q8_0},
                                    Case{"q4_k", "q4_k", GgmlType::Q4_K}, Case{"q6_k", "q6_k", GgmlType::Q6_K}}) {
    SCOPED_TRACE(tensor);
    auto info = qttsGgufTensorInfo(*file, tensor);
    auto data = qttsGgufTensorData(*file, tensor);
    ASSERT_TRUE(info.ok() && data.ok());
    ASSERT_EQ(info->type, type);
    const auto k = static_cast<uint32_t>(info->dims[0]), rows = static_cast<uint32_t>(info->dims[1]);
    std::vector<float> widened(size_t{rows} * k);
    for (uint32_t r = 0; r < rows; ++r)
      kernels::dequantRow(type, data->data() + r * kernels::quantRowBytes(type, k), widened.data() + size_t{r} * k, k);
    auto want =
        testing::reference(folder, {mode, std::to_string(widened.size())}, std::string(data->begin(), data->end()));
    testing::expectSameFloats(widened, want);
  }
}

}  // namespace
}  // namespace qtts
