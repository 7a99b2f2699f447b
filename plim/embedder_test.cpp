#include "plim/embedder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <numeric>

#include "base/test_paths.h"
#include "plim/fake_forward_pass.h"
#include "plim/plim.h"
#include "plim/test_embedder.h"

namespace plim {
namespace {

using plim::testing::fakeForwardPass;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Inside plim, `testing::` finds plim::testing, so GoogleTest's own names need the leading `::`.
const std::string kModel = testing::byteModelFolder().string();

class EmbedderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lowers the ready flag; if it stayed up, vexa_embed_init would return early and the fake's
    // init would not be called.
    vexa_embed_free();
    fakeForwardPass() = {};
    testing::registerFakeForwardPass();
  }
  void TearDown() override {
    vexa_embed_free();
    vexa_embed_register_forward_pass(nullptr);
  }

  // The buffer has four floats more than asked for, all -7, so a test can see a write past `dim`
  // or a slot left untouched.
  static std::vector<float> embed(const char* text, int32_t dim, int32_t* written = nullptr) {
    std::vector<float> out(std::max(dim, 0) + 4, -7.0f);
    int32_t n = vexa_embed_compute(text, out.data(), dim);
    if (written) *written = n;
    return out;
  }
};

// The single call reports on stderr, but the batch call returns -1 before it looks at a text and
// prints nothing, hence one line in the capture.
TEST_F(EmbedderTest, RefusesWorkBeforeInit) {
  float out[768];
  CaptureStderr();
  EXPECT_EQ(vexa_embed_compute("hello", out, 768), 0);
  const char* texts[] = {"hello"};
  EXPECT_EQ(vexa_embed_compute_batch(texts, 1, out, 768), -1);
  EXPECT_EQ(GetCapturedStderr(), "vexa_embed_compute: embed engine not initialised\n");
}

// Initialisation checks for the tokenizer file, then calls the model's init, then compares its
// shape, and raises the ready flag last. Each case stops it at one of those steps.
TEST_F(EmbedderTest, InitFailuresLeaveTheEmbedderNotReady) {
  struct Case {
    const char* name;
    std::string dir;
    int32_t initResult, dim, seqLen;
    std::string message;
  };
  const Case cases[] = {
      {"no tokenizer", vexa::testing::testDataDir(), 0, 768, 512,
       "embed: tokenizer.json not found at " + vexa::testing::testDataDir() + "/tokenizer.json"},
      {"model fails", kModel, 3, 768, 512, "embed: vexa_coreml_embed_init rc=3"},
      {"wide model", kModel, 0, 1024, 512, "embed: model shape mismatch (dim=1024 seq=512, want 768/512)"},
      {"short model", kModel, 0, 768, 256, "embed: model shape mismatch (dim=768 seq=256, want 768/512)"},
  };
  for (const auto& c : cases) {
    fakeForwardPass() = {};
    fakeForwardPass().initResult = c.initResult;
    fakeForwardPass().dim = c.dim;
    fakeForwardPass().seqLen = c.seqLen;
    CaptureStderr();
    EXPECT_FALSE(vexa_embed_init(c.dir.c_str())) << c.name;
    EXPECT_EQ(GetCapturedStderr(), "vexa_embed_init failed: " + c.message + "\n") << c.name;
    EXPECT_FALSE(plimEmbedderReady()) << c.name;
  }
  // A null or ill-formed UTF-8 path is turned down before initialisation starts, so it gives false
  // without a message.
  EXPECT_FALSE(vexa_embed_init(nullptr));
  EXPECT_FALSE(vexa_embed_init("\xff\xfe"));

  // Without a whole table there is no forward pass to call.
  const vexa_forward_pass partial{};
  for (const vexa_forward_pass* table : {static_cast<const vexa_forward_pass*>(nullptr), &partial}) {
    fakeForwardPass() = {};
    vexa_embed_register_forward_pass(table);
    CaptureStderr();
    EXPECT_FALSE(vexa_embed_init(kModel.c_str()));
    EXPECT_EQ(GetCapturedStderr(), "vexa_embed_init failed: embed: no forward pass registered\n");
    // The table is looked up after the tokenizer has loaded but before the model's init, so that
    // init must not have run.
    EXPECT_EQ(fakeForwardPass().initCalls, 0);
  }
}

// Readiness depends on the registered table as well as the flag. Withdrawing the table leaves the
// flag up, so registering it again is enough, without a second init.
TEST_F(EmbedderTest, WithdrawingTheForwardPassLeavesTheEmbedderNotReady) {
  ASSERT_TRUE(vexa_embed_init(kModel.c_str()));
  ASSERT_TRUE(plimEmbedderReady());
  vexa_embed_register_forward_pass(nullptr);
  EXPECT_FALSE(plimEmbedderReady());
  float out[768];
  CaptureStderr();
  EXPECT_EQ(vexa_embed_compute("hello", out, 768), 0);
  EXPECT_EQ(GetCapturedStderr(), "vexa_embed_compute: embed engine not initialised\n");
  testing::registerFakeForwardPass();
  EXPECT_TRUE(plimEmbedderReady());
}

TEST_F(EmbedderTest, InitIsIdempotentAndSurvivesFree) {
  ASSERT_TRUE(vexa_embed_init(kModel.c_str()));
  ASSERT_TRUE(vexa_embed_init(kModel.c_str()));
  // The second call finds the embedder ready and returns true without reaching the model.
  EXPECT_EQ(fakeForwardPass().initCalls, 1);
  auto before = embed("again", 768);

  vexa_embed_free();
  int32_t written = -1;
  CaptureStderr();
  embed("again", 768, &written);
  EXPECT_EQ(written, 0);
  EXPECT_NE(GetCapturedStderr().find("embed engine not initialised"), std::string::npos);

  ASSERT_TRUE(vexa_embed_init(kModel.c_str()));
  // After a free the model's init runs again, but the tokenizer stored the first time stays and
  // the newly loaded one is dropped.
  EXPECT_EQ(fakeForwardPass().initCalls, 2);
  EXPECT_EQ(embed("again", 768), before);
}

TEST_F(EmbedderTest, ShapesTheOutputToTheRequestedWidth) {
  ASSERT_TRUE(vexa_embed_init(kModel.c_str()));
  int32_t written = 0;
  auto full = embed("open the settings window", 768, &written);
  EXPECT_EQ(written, 768);
  EXPECT_EQ(full[768], -7.0f);

  auto wide = embed("open the settings window", 1000, &written);
  EXPECT_EQ(written, 768);
  EXPECT_EQ(std::vector<float>(wide.begin(), wide.begin() + 768), std::vector<float>(full.begin(), full.begin() + 768));
  // Only min(1000, 768) floats are written; the rest of a wider buffer is left as the caller had
  // it.
  EXPECT_EQ(wide[768], -7.0f);

  auto narrow = embed("open the settings window", 256, &written);
  EXPECT_EQ(written, 256);
  float norm = std::sqrt(std::inner_product(narrow.begin(), narrow.begin() + 256, narrow.begin(), 0.0f));
  EXPECT_NEAR(norm, 1.0f, 1e-5f);
  // Rescaling divides each component by the same norm, so ratios between components survive, up to
  // rounding.
  EXPECT_NEAR(narrow[3] / narrow[0], full[3] / full[0], 1e-4f);
  EXPECT_EQ(narrow[256], -7.0f);
}

TEST_F(EmbedderTest, HandsTheModelExactly512TokensWithTheirMask) {
  ASSERT_TRUE(vexa_embed_init(kModel.c_str()));
  embed("", 768);
  EXPECT_EQ(fakeForwardPass().lastIds.size(), 512u);
  // The mask holds 1 for a real token and 0 for padding, so its sum counts the real tokens: here
  // one, with 511 of padding.
  EXPECT_EQ(std::accumulate(fakeForwardPass().lastMask.begin(), fakeForwardPass().lastMask.end(), 0), 1);
  EXPECT_EQ(fakeForwardPass().lastIds[0], 2);  // <bos> alone

  std::string longText;
  for (int i = 0; i < 400; ++i) longText += "the fox ";
  embed(longText.c_str(), 768);
  // A copy, since the next embed replaces lastIds.
  auto longIds = fakeForwardPass().lastIds;
  EXPECT_EQ(std::accumulate(fakeForwardPass().lastMask.begin(), fakeForwardPass().lastMask.end(), 0), 512);
  embed(longText.substr(0, 400).c_str(), 768);
  auto& prefixIds = fakeForwardPass().lastIds;
  int realPrefix = std::accumulate(fakeForwardPass().lastMask.begin(), fakeForwardPass().lastMask.end(), 0);
  // The shorter text is 50 whole repeats of "the fox ". Its last token is left out of the
  // comparison because the tokenizer could join the final space differently when more text
  // follows.
  EXPECT_TRUE(std::equal(prefixIds.begin(), prefixIds.begin() + realPrefix - 1, longIds.begin()))
      << "a long text keeps its beginning";
}

// Null and "\xc3", a lead byte with nothing after it, are skipped silently. The result counts the
// successes, while each text keeps the row of its own index.
TEST_F(EmbedderTest, BatchSkipsNullAndFailedRows) {
  ASSERT_TRUE(vexa_embed_init(kModel.c_str()));
  const char* texts[] = {"first", nullptr, "third", "\xc3"};
  std::vector<float> out(4 * 64, -1.0f);
  CaptureStderr();
  EXPECT_EQ(vexa_embed_compute_batch(texts, 4, out.data(), 64), 2);
  EXPECT_EQ(GetCapturedStderr(), "");
  // The batch call zeroes the whole output first, so skipped rows read 0 rather than the -1 they
  // were filled with.
  for (int row : {1, 3})
    for (int j = 0; j < 64; ++j) ASSERT_EQ(out[row * 64 + j], 0.0f) << "row " << row;
  auto first = embed("first", 64);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 64), std::vector<float>(first.begin(), first.begin() + 64));

  fakeForwardPass().runResult = 5;
  CaptureStderr();
  EXPECT_EQ(vexa_embed_compute_batch(texts, 1, out.data(), 64), 0);
  EXPECT_EQ(GetCapturedStderr(), "vexa_embed_compute_batch[0]: embed: vexa_coreml_embed_run failed rc=5\n");
  EXPECT_EQ(vexa_embed_compute_batch(texts, 0, out.data(), 64), -1);
  EXPECT_EQ(vexa_embed_compute_batch(texts, 1, out.data(), 0), -1);
}

// A producer faster than the model gets no further ahead than the queue's
// room and the texts the threads hold, and every text gets the vector
// embedding it alone gives.
TEST(EmbedStream, KeepsAProducerWithinItsRoomAndGivesEachTextItsOwnVector) {
  vexa_embed_free();
  testing::ScopedStubEmbedder stub;
  constexpr unsigned kThreads = 2;
  // kPerPass repeats kTextsPerPass from embedder.cpp and must change with it. A room below that
  // would be raised to it by the stream.
  constexpr size_t kRoom = 16, kPerPass = 8, kTexts = 400;
  std::vector<std::string> texts;
  for (size_t i = 0; i < kTexts; ++i) texts.push_back("text " + std::to_string(i) + std::string(i % 13, 'x'));
  // Sized in full beforehand, because the stream keeps pointers into both vectors until finish()
  // returns.
  std::vector<float> vectors(kTexts * kEmbedDim, -1.0f);
  std::vector<uint8_t> embedded(kTexts, 0);
  // The threads' first passes wait until the producer is as far ahead as it
  // may be; one that ran on past that would be caught before they go on.
  stub.hold();
  // Atomic because this thread polls it while the producer runs; `farthest` can be plain, as it is
  // read only after the join.
  std::atomic<size_t> added{0};
  std::vector<size_t> farthest;  // by add: how far it ran ahead of the passes
  {
    EmbedStream stream(kThreads, kRoom);
    std::thread producer([&] {
      for (size_t i = 0; i < kTexts; ++i) {
        stream.add(texts[i], vectors.data() + i * kEmbedDim, &embedded[i]);
        farthest.push_back(i + 1 - stub.embedded().size());
        added = i + 1;
      }
    });
    stub.waitUntilHeld();
    while (added < kRoom + kThreads * kPerPass) std::this_thread::yield();
    // By now 32 texts are in: 8 held by each of the two threads and 16 in the queue. The next
    // add() has to block until a thread takes more.
    stub.release();
    producer.join();
    // The destructor calls finish() again, which returns at once when the stream is closed and its
    // threads are joined.
    stream.finish();
  }
  for (size_t i = 0; i < kTexts; ++i) {
    // Beyond the queue's room, each thread holds at most a pass's worth.
    EXPECT_LE(farthest[i], kRoom + kThreads * kPerPass) << "add " << i;
    EXPECT_EQ(embedded[i], 1) << texts[i];
    auto alone = testing::bagOfWords(texts[i]);
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), vectors.begin() + i * kEmbedDim)) << texts[i];
  }
}

}  // namespace
}  // namespace plim
