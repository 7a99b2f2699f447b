/*
 * Checks the quantised formats against an independent numpy reading of the same bytes. A Python
 * script generates model files in a temporary folder, the library opens them, and the reference
 * widens the raw tensor bytes. The first test compares widened blocks exactly; the second runs a
 * matrix product through a compute context, as a model would, and compares it within a tolerance.
 * Both need /usr/bin/python3 and stop at the first assertion if the script fails.
 */
#include "quarn-tts/compute/kernels_quant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/process.h"
#include "base/test_paths.h"
#include "quarn-tts/compute/compute_context.h"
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
      {"/usr/bin/python3", vexa::testing::testDataDir() + "/make_quarn_model.py", folder.path().string(), "--seeds"});
  // The message is the script's error output if it ran, or the launch error if it could not be
  // started.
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
    // Checked first because row size and widening below follow the expected type; another type
    // would be read with the wrong layout.
    ASSERT_EQ(info->type, type);
    // The first dimension is the row length, the second the number of rows, so row r starts at r
    // times the bytes of k values.
    const auto k = static_cast<uint32_t>(info->dims[0]), rows = static_cast<uint32_t>(info->dims[1]);
    std::vector<float> widened(size_t{rows} * k);
    for (uint32_t r = 0; r < rows; ++r)
      kernels::dequantRow(type, data->data() + r * kernels::quantRowBytes(type, k), widened.data() + size_t{r} * k, k);
    auto want =
        testing::reference(folder, {mode, std::to_string(widened.size())}, std::string(data->begin(), data->end()));
    testing::expectSameFloats(widened, want);
  }
}

// A talker whose predictor matrices are in each product type, from the
// generator to the product: the kernel reads the matrix through a view at
// its offset in the mapped file and gives what the numpy reference's
// widening of the same bytes gives, summed in double.
TEST(KernelsQuantTest, GeneratedPredictorMatricesMultiplyAsTheReferenceReadsThem) {
  struct Case {
    const char* type;
    const char* mode;
    GgmlType code;
    const char* kernel;
  };
  // Two workers, so the rows of the product can be split between threads.
  auto context = ComputeContext::create(2);
  ASSERT_TRUE(context.ok());
  for (auto [type, mode, code, kernel] :
       {Case{"Q4_0", "q4_0", GgmlType::Q4_0, "k12"}, Case{"Q4_K", "q4_k", GgmlType::Q4_K, "k16"},
        Case{"Q6_K", "q6_k", GgmlType::Q6_K, "k22"}}) {
    SCOPED_TRACE(type);
    testing::TempFolder folder;
    auto made = vexa::base::runProcess({"/usr/bin/python3", vexa::testing::testDataDir() + "/make_quarn_model.py",
                                        folder.path().string(), "--predictor-type", type});
    ASSERT_TRUE(made.ok() && made->exitCode == 0) << (made.ok() ? made->err : made.error());
    auto talker = qttsOpenGguf((folder.path() / "qwen3-tts-0.6b.gguf").string());
    ASSERT_TRUE(talker.ok()) << talker.error().text();
    // The option must change the predictor alone: the talker's own matrices stay Q8_0 while the
    // predictor's take the requested type.
    EXPECT_EQ(qttsGgufTensorInfo(*talker, "talker.blk.0.attn_q.weight")->type, GgmlType::Q8_0);
    for (const char* matrix : {"attn_q", "attn_k", "attn_v", "attn_output", "ffn_gate", "ffn_up", "ffn_down"})
      EXPECT_EQ(qttsGgufTensorInfo(*talker, std::string("code_pred.blk.1.") + matrix + ".weight")->type, code)
          << matrix;

    const char* name = "code_pred.blk.1.ffn_down.weight";
    auto info = qttsGgufTensorInfo(*talker, name);
    auto data = qttsGgufTensorData(*talker, name);
    auto offset = qttsGgufTensorOffset(*talker, name);
    ASSERT_TRUE(info.ok() && data.ok() && offset.ok());
    const auto k = static_cast<uint32_t>(info->dims[0]), n = static_cast<uint32_t>(info->dims[1]);
    auto widened =
        testing::reference(folder, {mode, std::to_string(size_t{n} * k)}, std::string(data->begin(), data->end()));
    ASSERT_EQ(widened.size(), size_t{n} * k);

    // A fixed seed repeats the same inputs from run to run, which keeps a failure reproducible.
    std::mt19937 rng(4);
    std::normal_distribution<float> normal;
    std::vector<float> x(k);
    for (float& v : x) v = normal(rng);
    const auto& mapping = talker->mapping;
    // The buffer spans the whole mapped file, so the matrix is found by the offset given in its
    // binding below, not by a pointer to the tensor.
    auto weights = (*context)->bufferFromBytes(mapping->data(), mapping->size(), mapping);
    auto input = (*context)->bufferFromSlice(x);
    auto output = (*context)->newBuffer(size_t{n} * 4);
    ASSERT_TRUE(weights.ok() && input.ok() && output.ok());
    BufferBinding bindings[] = {{*input}, {*weights, *offset}, {*output}};
    // The buffers take slots 0–2 in the order input, weights, output; the row count and input
    // count follow in slots 3 and 4, four bytes each.
    const KernelConstant constants[] = {{3, &n, 4}, {4, &k, 4}};
    ComputePass pass = (*context)->beginPass();
    // A result that tests true means the dispatch was refused, hence the negated assertion. The
    // work items are the n output rows.
    ASSERT_FALSE(pass.dispatchThreadgroupsAt(kernel, bindings, constants, {n}, {32}));
    // The pass is finished before the output is read back.
    pass.finish();
    auto y = readFloats(**output);
    for (uint32_t row = 0; row < n; ++row) {
      double want = 0;
      for (uint32_t i = 0; i < k; ++i) want += double(widened[size_t{row} * k + i]) * x[i];
      // The margin is absolute near zero and relative for large sums: 1e-5 for a want of 0, about
      // 1e-3 for 100. An exact match cannot be expected, as the kernel adds in float.
      EXPECT_NEAR(y[row], want, 1e-5 * (1 + std::fabs(want))) << "row " << row;
    }
  }
}

}  // namespace
}  // namespace qtts
