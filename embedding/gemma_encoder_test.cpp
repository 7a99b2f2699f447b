/*
 * Checks the encoder against stored reference vectors for two small models, then the C callbacks
 * that keep one loaded encoder in a process-wide slot. Reference cases are padded to 512 ids with
 * a matching mask, so they fit both interfaces and yield 768 floats. Accuracy is judged within
 * 1e-5, while passes on the callers' threads must match the pool's output byte for byte. The
 * callback tests load a model before they compare vectors, because the slot outlives a single
 * test.
 */
#include "embedding/gemma_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file_util.h"
#include "base/json.h"
#include "base/test_paths.h"
#include "compute/worker_pool.h"
#include "embedding/embed_callbacks.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

const fs::path kTiny = vexa::testing::testDataDir() + "/tiny_model";
const fs::path kTinyBf16 = vexa::testing::testDataDir() + "/tiny_model_bf16";

struct ReferenceCase {
  std::vector<int32_t> ids, mask;
  std::vector<float> embedding;
};

// The "mask" entry is a count of real tokens, not an array: a count of 5 becomes five ones
// followed by 507 zeros. The count must lie within 0 to 512, or the fill would run past the
// vector.
std::vector<ReferenceCase> referenceCases(const fs::path& model) {
  auto reference = json::parse(*base::readFile(model / "reference.json"));
  std::vector<ReferenceCase> cases;
  for (const auto& entry : reference["cases"]) {
    ReferenceCase c;
    c.ids = entry["ids"].get<std::vector<int32_t>>();
    // Pads with id 0; a list longer than 512 would be cut to its first 512 ids.
    c.ids.resize(512, 0);
    int real = entry["mask"];
    c.mask.assign(512, 0);
    std::fill(c.mask.begin(), c.mask.begin() + real, 1);
    c.embedding = entry["embedding"].get<std::vector<float>>();
    cases.push_back(std::move(c));
  }
  return cases;
}

// A fatal assertion returns from this helper alone: the first bad element ends the comparison and
// fails the test, but the caller carries on.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 1e-5) << what << " at " << i;
}

// A copy of the tiny model whose config.json is edited by `change`.
fs::path editedModel(const std::function<void(json&)>& change) {
  // The caller owns the returned folder and removes it. The shared tiny model stays as it was,
  // since the edit goes to the copy.
  fs::path dir = *base::makeTempDir("vexa-model-");
  fs::copy(kTiny, dir, fs::copy_options::recursive);
  auto config = json::parse(*base::readFile(dir / "config.json"));
  change(config);
  // The unnamed stream is closed at the end of this statement, so the new config is on disk before
  // a load reads it.
  std::ofstream(dir / "config.json") << config.dump();
  return dir;
}

TEST(GemmaEncoderTest, MatchesTheNumpyReference) {
  for (const auto& model : {kTiny, kTinyBf16}) {
    auto encoder = GemmaEncoder::load(model);
    ASSERT_TRUE(encoder.ok()) << encoder.error();
    EXPECT_EQ((*encoder)->outputDim(), 768);
    // The same reference must hold for one thread and for four, so splitting the work may not move
    // a result out of tolerance.
    for (unsigned threads : {1u, 4u}) {
      compute::Workers pool(threads);
      int index = 0;
      for (const auto& c : referenceCases(model)) {
        auto embedding = (*encoder)->embed(c.ids.data(), c.mask.data(), 512, pool);
        ASSERT_TRUE(embedding.ok()) << embedding.error();
        expectNear(*embedding, c.embedding,
                   model.filename().string() + " case " + std::to_string(index++) + " threads " + std::to_string(threads));
      }
    }
  }
}

TEST(GemmaEncoderTest, RefusesFoldersWhoseShapesDisagree) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* message;
  };
  // One config key changes per case while the weights stay, so hidden_size 64 clashes with the
  // stored 373 by 32 table. The messages are fragments searched for within the error, not its full
  // text.
  const Case cases[] = {
      {"wider hidden size", [](json& c) { c["hidden_size"] = 64; }, "embed_tokens.weight has shape [373, 32], config wants [373, 64]"},
      {"more layers", [](json& c) { c["num_hidden_layers"] = 4; }, "layer_types does not list num_hidden_layers layers"},
      {"other model", [](json& c) { c["model_type"] = "bert"; }, "model_type 'bert' is not gemma3_text"},
      {"odd head groups", [](json& c) { c["num_key_value_heads"] = 3; }, "not a multiple of num_key_value_heads"},
      {"unknown activation", [](json& c) { c["hidden_activation"] = "relu"; }, "unsupported hidden_activation 'relu'"},
  };
  for (const auto& c : cases) {
    fs::path dir = editedModel(c.change);
    auto encoder = GemmaEncoder::load(dir);
    ASSERT_FALSE(encoder.ok()) << c.name;
    EXPECT_NE(encoder.error().find(c.message), std::string::npos) << c.name << ": " << encoder.error();
    fs::remove_all(dir);
  }
}

// The callbacks as the library calls them: one slot, replaced only by a load
// that succeeds.
TEST(GemmaEncoderTest, CallbacksLoadRunAndReportFailures) {
  EXPECT_EQ(vexa_coreml_embed_dim(), 768);
  EXPECT_EQ(vexa_coreml_embed_seq_len(), 512);
  // The slot is process-wide: only a fresh process (as ctest runs each case)
  // starts without a model.
  if (vexa_coreml_embed_is_ready() == 0) {
    // Without a model the answer is 1 although the buffers are null too, so the missing model is
    // reported ahead of the bad arguments. With a model loaded, a null output gives 2 below.
    EXPECT_EQ(vexa_coreml_embed_run(nullptr, 0, nullptr, 0, nullptr, 0), 1);
  }
  EXPECT_EQ(vexa_coreml_embed_init(nullptr), 1);

  ASSERT_EQ(vexa_coreml_embed_init(kTiny.c_str()), 0);
  EXPECT_EQ(vexa_coreml_embed_is_ready(), 1);

  CaptureStderr();
  // The parent folder holds no weights file, which gives 2. The edited copy further down has the
  // file but does not load, which gives 3.
  EXPECT_EQ(vexa_coreml_embed_init(vexa::testing::testDataDir().c_str()), 2);
  EXPECT_EQ(GetCapturedStderr(), "vexa_coreml_embed_init: model.safetensors not found at " +
                                     vexa::testing::testDataDir() + "/model.safetensors\n");
  fs::path broken = editedModel([](json& c) { c["hidden_size"] = 64; });
  CaptureStderr();
  EXPECT_EQ(vexa_coreml_embed_init(broken.c_str()), 3);
  EXPECT_NE(GetCapturedStderr().find("vexa_coreml_embed_init: "), std::string::npos);
  fs::remove_all(broken);

  // Takes the second case, so the reference file must list at least two.
  auto c = referenceCases(kTiny)[1];
  std::vector<float> out(768);
  EXPECT_EQ(vexa_coreml_embed_run(c.ids.data(), 512, c.mask.data(), 512, nullptr, 768), 2);
  CaptureStderr();
  // The vector still holds 512 ids; just the stated length is wrong, and the check goes by that.
  EXPECT_EQ(vexa_coreml_embed_run(c.ids.data(), 511, c.mask.data(), 512, out.data(), 768), 3);
  EXPECT_EQ(GetCapturedStderr(), "vexa_coreml_embed_run: bad shapes (ids=511 mask=512 out=768, want 512/512/768)\n");
  ASSERT_EQ(vexa_coreml_embed_run(c.ids.data(), 512, c.mask.data(), 512, out.data(), 768), 0);
  expectNear(out, c.embedding, "after failed loads the first model stays");

  std::vector<int32_t> badIds = c.ids;
  // 1 << 20 is 1048576, far beyond the 373 rows of the tiny model's embedding table.
  badIds[0] = 1 << 20;
  CaptureStderr();
  EXPECT_EQ(vexa_coreml_embed_run(badIds.data(), 512, c.mask.data(), 512, out.data(), 768), 5);
  EXPECT_NE(GetCapturedStderr().find("outside the vocabulary"), std::string::npos);
}

// Indexing runs whole passes side by side on the callers' threads, several
// texts to a pass; their vectors must be the ones the pool's pass gives each
// text alone, to the bit.
TEST(GemmaEncoderTest, PassesOnTheCallersThreadsGiveThePoolsBits) {
  for (const auto& model : {kTiny, kTinyBf16}) {
    ASSERT_EQ(vexa_coreml_embed_init(model.c_str()), 0);
    auto cases = referenceCases(model);
    std::vector<std::vector<float>> pooled;
    for (const auto& c : cases) {
      // These outputs are the yardstick for the passes below, which are compared with them and not
      // with reference.json.
      pooled.emplace_back(768);
      ASSERT_EQ(vexa_coreml_embed_run(c.ids.data(), 512, c.mask.data(), 512, pooled.back().data(), 768), 0);
    }
    // Threads add to a counter that is asserted once after the join, so a failure inside a thread
    // does not have to stop the test from there.
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (size_t k = 0; k < cases.size(); ++k) {
          std::vector<float> out(768);
          const auto& c = cases[k];
          // A failed run counts once and its buffer is not compared. memcmp is stricter than
          // comparing floats: 0.0 and -0.0 are equal as floats but differ in their bytes.
          if (vexa_coreml_embed_run_on_caller(c.ids.data(), 512, c.mask.data(), 512, out.data(), 768) != 0 ||
              std::memcmp(out.data(), pooled[k].data(), 768 * sizeof(float)) != 0)
            ++differing;
        }
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(differing.load(), 0) << model.filename();

    // All the cases in one pass, and in a pass with another case repeated.
    for (size_t extra : {size_t(0), size_t(1)}) {
      std::vector<int32_t> ids, masks;
      for (size_t k = 0; k < cases.size() + extra; ++k) {
        // With extra = 1 the index wraps: given three cases, k = 3 takes case 0 again, so one text
        // appears twice in the pass.
        const auto& c = cases[k % cases.size()];
        ids.insert(ids.end(), c.ids.begin(), c.ids.end());
        masks.insert(masks.end(), c.mask.begin(), c.mask.end());
      }
      const auto count = static_cast<int32_t>(cases.size() + extra);
      std::vector<float> out(static_cast<size_t>(count) * 768);
      // Inputs lie end to end, 512 ids and 512 mask values per text, and the vector of text k
      // starts at out + k * 768.
      ASSERT_EQ(vexa_coreml_embed_run_many_on_caller(count, ids.data(), masks.data(), 512, out.data(), 768), 0);
      for (int32_t k = 0; k < count; ++k)
        EXPECT_EQ(std::memcmp(out.data() + k * 768, pooled[k % cases.size()].data(), 768 * sizeof(float)), 0)
            << model.filename() << " case " << k << " of " << count;
    }
  }
}

TEST(GemmaEncoderTest, ConcurrentPassesDoNotDisturbEachOther) {
  ASSERT_EQ(vexa_coreml_embed_init(kTiny.c_str()), 0);
  auto cases = referenceCases(kTiny);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Adding t starts the threads on neighbouring cases, so different inputs are in flight
        // together.
        const auto& c = cases[(t + round) % cases.size()];
        std::vector<float> out(768);
        // The comparison still runs after a failed call, so one bad pass can add two to the count.
        if (vexa_coreml_embed_run(c.ids.data(), 512, c.mask.data(), 512, out.data(), 768) != 0) ++mismatches;
        for (size_t i = 0; i < out.size(); ++i)
          if (std::fabs(out[i] - c.embedding[i]) > 1e-5) {
            ++mismatches;
            break;
          }
        // A load that replaces the slot mid-flight leaves running passes alone.
        if (t == 0 && round % 5 == 0) vexa_coreml_embed_init(kTiny.c_str());
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vexa
