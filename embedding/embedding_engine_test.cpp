/*
 * Checks the embedding engine from outside, through its results and the text it writes to the log.
 * The fixture gives each test a fresh engine with its own home, log file and bundle folder, so the
 * tests share no state. Tests that need the tiny model copy it into place before calling load,
 * since load is what looks for the folder. The last test builds its own engine around a function
 * in place of a model, and so needs no files.
 */
#include "embedding/embedding_engine.h"

#include "base/text.h"
#include "compute/worker_pool.h"
#include "embedding/engine_test_support.h"
#include "embedding/gemma_encoder.h"
#include "plim/tokenizer.h"

namespace vexa {
namespace {

using EmbeddingEngineTest = EngineTest;

TEST_F(EmbeddingEngineTest, TruncatesToUserPerceivedCharacters) {
  // Each flag takes 8 bytes and two code points, so a cut at 128 bytes would keep 16 flags and one
  // at 128 code points 64; only counting graphemes keeps 128.
  std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // one flag, two code points
  auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string text, expected;
  };
  const Case cases[] = {
      {"short", "hello", "hello"},
      {"exactly 128", repeat("a", 128), repeat("a", 128)},
      {"129 loses one", repeat("a", 129), repeat("a", 128)},
      {"200 keeps 128", repeat("b", 200), repeat("b", 128)},
      {"130 flags keep 128", repeat(flag, 130), repeat(flag, 128)},
      {"accents are one character", repeat("e\xCC\x81", 130), repeat("e\xCC\x81", 128)},
  };
  for (const auto& c : cases) EXPECT_EQ(EmbeddingEngine::truncate(c.text), c.expected) << c.name;
  EXPECT_EQ(base::graphemeCount(repeat(flag, 3)), 3u);
}

TEST_F(EmbeddingEngineTest, LoadsFromTheSupportFolderAndEmbedsThroughTheModel) {
  installModel(supportModel());
  engine_->load();
  ASSERT_TRUE(engine_->ready());
  EXPECT_NE(logText().find("[embedding] Model loaded (CoreML/ANE EmbeddingGemma, 768-dim)"), std::string::npos);

  // The engine's vector is the model's vector for the tokenizer's ids.
  auto tokenizer = plim::Tokenizer::fromFile((kTiny / "tokenizer.json").string());
  ASSERT_TRUE(tokenizer.ok());
  (*tokenizer)->setTruncation(512);
  (*tokenizer)->setPadding(512, 0);
  // Truncated and padded to 512, the ids and mask match the length passed to the encoder below,
  // which reads 512 mask entries.
  auto encoding = (*tokenizer)->encode("the quick brown fox");
  auto encoder = GemmaEncoder::load(kTiny);
  compute::Workers pool(1);
  auto direct = (*encoder)->embed(encoding->ids.data(), encoding->attentionMask.data(), 512, pool);
  auto viaEngine = engine_->embed("the quick brown fox");
  ASSERT_TRUE(viaEngine.has_value());
  ASSERT_EQ(viaEngine->size(), 768u);
  for (size_t i = 0; i < 768; ++i) ASSERT_NEAR((*viaEngine)[i], (*direct)[i], 1e-6) << i;
  EXPECT_EQ(engine_->embedDirect("the quick brown fox"), viaEngine);

  // Everything after the first 128 characters is cut before embedding, so both calls must give the
  // same vector.
  std::string longText(200, 'x');
  EXPECT_EQ(engine_->embed(longText), engine_->embed(longText.substr(0, 128)));

  // A second load does nothing and logs nothing.
  std::string before = logText();
  engine_->load();
  EXPECT_EQ(logText(), before);
}

TEST_F(EmbeddingEngineTest, BatchLogsItsTwoLinesAndKeepsOrder) {
  EXPECT_TRUE(engine_->embedBatch({}).empty());
  auto notReady = engine_->embedBatch({"a", "b", "c"});
  // Before load, the batch still returns one slot per text, each empty, so callers can match
  // results to inputs by index.
  EXPECT_EQ(notReady.size(), 3u);
  for (const auto& v : notReady) EXPECT_FALSE(v.has_value());
  EXPECT_EQ(logText().find("embed-batch"), std::string::npos);

  installModel(supportModel());
  engine_->load();
  ASSERT_TRUE(engine_->ready());
  auto pair = engine_->embedBatch({"a", "a"});
  ASSERT_EQ(pair.size(), 2u);
  ASSERT_TRUE(pair[0] && pair[1]);
  EXPECT_EQ(*pair[0], *pair[1]);
  EXPECT_EQ(*pair[0], *engine_->embed("a"));
  std::string log = logText();
  // Two texts of one character give a total of 2 and a maximum of 1. The match stops before the
  // times, which differ from run to run.
  EXPECT_NE(log.find("[embed-batch] enter n=2 totalChars=2 maxChars=1 waitMs="), std::string::npos) << log;
  EXPECT_NE(log.find("[embed-batch] native call n=2 returned=2 callMs="), std::string::npos) << log;
}

TEST_F(EmbeddingEngineTest, WithoutAModelFolderStaysDisabled) {
  engine_->load();
  EXPECT_FALSE(engine_->ready());
  EXPECT_NE(logText().find("[embedding] embedding_gemma/ not found — embedding disabled"), std::string::npos);
  EXPECT_FALSE(engine_->embed("hello").has_value());
  EXPECT_FALSE(fs::exists(base::supportDir() / "labels.db"));
}

TEST_F(EmbeddingEngineTest, BundleFolderWinsEvenWhenItFailsToLoad) {
  installModel(supportModel());
  // The bundle folder gets a tokenizer but no config or weights, while the support folder holds
  // the whole tiny model. The engine must report the failure and not fall back to the support
  // folder.
  fs::create_directories(home_.path() / "bundle" / "embedding_gemma");
  fs::copy_file(kTiny / "tokenizer.json", home_.path() / "bundle" / "embedding_gemma" / "tokenizer.json");
  engine_->load();
  EXPECT_FALSE(engine_->ready());
  EXPECT_NE(logText().find("[ERROR][embedding] Failed to initialize embedding model"), std::string::npos);
}

TEST_F(EmbeddingEngineTest, ShutdownReleasesTheModelOnce) {
  installModel(supportModel());
  engine_->load();
  ASSERT_TRUE(engine_->embed("hello").has_value());
  engine_->shutdown();
  EXPECT_FALSE(engine_->ready());
  EXPECT_FALSE(engine_->embed("hello").has_value());
  engine_->shutdown();
  EXPECT_FALSE(engine_->ready());
}

TEST_F(EmbeddingEngineTest, TestEmbedderStandsInForTheModel) {
  // Fills the vector with the text's byte length, so the expected values can be read off the
  // input: "abc" gives 3.0 in every slot.
  auto byLength = [](const std::string& text) {
    return std::optional<Embedding>(Embedding(EmbeddingEngine::dims, static_cast<float>(text.size())));
  };
  EmbeddingEngine engine(byLength);
  EXPECT_TRUE(engine.ready());
  EXPECT_EQ((*engine.embed("abc"))[0], 3.0f);
  auto batch = engine.embedBatch({"ab", ""});
  EXPECT_EQ((*batch[0])[5], 2.0f);
  EXPECT_FALSE(batch[1].has_value()) << "an all-zero row counts as not embedded";
  engine.shutdown();
  EXPECT_FALSE(engine.ready());
  EXPECT_FALSE(engine.embed("abc").has_value());
  engine.load();
  EXPECT_TRUE(engine.ready()) << "the stand-in comes back without a model folder";
  EXPECT_EQ((*engine.embed("abcd"))[0], 4.0f);
}

}  // namespace
}  // namespace vexa
