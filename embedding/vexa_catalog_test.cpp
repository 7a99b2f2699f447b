/*
 * Exercises loading, ranking and the centre cache on hand-written files of five rows, then on a
 * catalogue made by a tiny model. The fixture points the log and the resources folder into a
 * temporary home, so each test writes its files, loads a fresh catalogue and checks both the
 * answers and the last log line. The log is the only place where the reason for a refusal shows,
 * which is why its exact wording is asserted.
 */
#include "embedding/vexa_catalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "base/json.h"
#include "base/log.h"
#include "base/log_capture.h"
#include "base/paths.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "embedding/embedding_engine.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// Five entries of four floats: entry r points mostly along axis r % 4.
std::string vectorsBytes(int rows = 5, int dim = 4) {
  // With the defaults, row 4 falls on axis 0 again, like row 0, which gives the tests a repeated
  // vector. The size is 5 × 4 × 4 = 80 bytes.
  std::vector<float> floats;
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < dim; ++i) floats.push_back(i == r % dim ? 1.0f : 0.0f);
  return std::string(reinterpret_cast<const char*>(floats.data()), floats.size() * sizeof(float));
}

// Only row 0 carries a hint, so the optional field is covered both present and absent.
std::string metaLines(int rows = 5) {
  std::string text;
  for (int r = 0; r < rows; ++r)
    text += "{\"site\":\"example.com\",\"signature\":\"button " + std::to_string(r) + "\"" +
            (r == 0 ? ",\"hint\":\"the first\"" : "") + "}\n";
  return text;
}

// Redirects two process-wide settings, the log path and the resources folder, and puts both back
// afterwards so that later tests are not affected.
class VexaCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::setLogFilePathForTesting((home_.path() / "vexa.log").string());
    base::setBundleResourcesDirForTesting(home_.path() / "bundle");
  }
  void TearDown() override {
    Log::setLogFilePathForTesting("");
    base::setBundleResourcesDirForTesting({});
  }

  void write(const std::string& header, const std::string& vectors, const std::string& meta) {
    fs::path folder = home_.path() / "bundle" / "vexa_catalog";
    // Clears the files of the previous case, since one test writes several catalogues in turn.
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "header.json") << header;
    std::ofstream(folder / "vectors.bin", std::ios::binary) << vectors;
    std::ofstream(folder / "meta.jsonl", std::ios::binary) << meta;
  }

  std::string lastLogLine() {
    // Flushed first, so that lines still waiting to be written are in the file when it is read.
    Log::flush();
    std::string text = base::readFile(home_.path() / "vexa.log").value_or("");
    if (text.empty()) return "";
    // Takes the text to end in a newline: end is the index of that newline, and the search for the
    // one before it starts further left.
    size_t end = text.size() - 1;
    size_t begin = text.rfind('\n', end - 1);
    std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
    // Drops whatever precedes the first bracket, so expectations can begin with the "[catalog]"
    // tag.
    return line.substr(line.find('['));
  }

  testing::ScopedTempHome home_;
  // Never loaded, so it reports no model folder and load() turns to the resources folder set up
  // above.
  EmbeddingEngine unloaded_;  // no model: the bundled files
};

TEST_F(VexaCatalogTest, EveryDefectDisablesWithItsLine) {
  const std::string good = R"({"rows": 5, "dim": 4})";
  struct Case {
    const char* name;
    std::string header, vectors, meta;
    std::string line;
  };
  // Each case breaks one thing and leaves the rest good. 4611686018427387904 is 2^62, so times 4
  // it passes the int64_t range. Dropping one byte leaves 79 of 80. The array line parses but is
  // no object, so four rows remain. The byte 0xff never occurs in UTF-8.
  const Case cases[] = {
      {"not an object", "[5, 4]", vectorsBytes(), metaLines(), "header.json malformed — catalog disabled"},
      {"rows with a fraction", R"({"rows": 5.5, "dim": 4})", vectorsBytes(), metaLines(),
       "header.json malformed — catalog disabled"},
      {"rows as text", R"({"rows": "5", "dim": 4})", vectorsBytes(), metaLines(),
       "header.json malformed — catalog disabled"},
      {"no dim", R"({"rows": 5})", vectorsBytes(), metaLines(), "header.json malformed — catalog disabled"},
      {"size past 64 bits", R"({"rows": 4611686018427387904, "dim": 4})", vectorsBytes(), metaLines(),
       "header.json malformed — catalog disabled"},
      {"not JSON", "{rows", vectorsBytes(), metaLines(), "load error: header.json is not valid JSON — catalog disabled"},
      {"one byte short", good, vectorsBytes().substr(1), metaLines(),
       "vectors.bin size 79 < expected 80 — catalog disabled"},
      {"a line that is no object", good, vectorsBytes(), metaLines(4) + "[1, 2]\n",
       "meta.jsonl rows=4 mismatch header=5 — catalog disabled"},
      {"meta not UTF-8", good, vectorsBytes(), metaLines() + "\xff\n",
       "load error: meta.jsonl is not valid UTF-8 — catalog disabled"},
  };
  for (const auto& c : cases) {
    write(c.header, c.vectors, c.meta);
    VexaCatalog catalog;
    catalog.load(unloaded_);
    EXPECT_FALSE(catalog.isReady()) << c.name;
    EXPECT_EQ(lastLogLine(), "[catalog] " + c.line) << c.name;
    // The not-ready catalogue still reports zero rows, even where the header itself was good.
    EXPECT_EQ(catalog.rows(), 0) << c.name;
  }

  // The folder still holds the last case's files, so removing this one leaves exactly one of the
  // three missing.
  fs::remove(home_.path() / "bundle" / "vexa_catalog" / "meta.jsonl");
  VexaCatalog missing;
  missing.load(unloaded_);
  EXPECT_EQ(lastLogLine(), "[catalog] bundled catalog files missing — catalog disabled");
}

TEST_F(VexaCatalogTest, LoadsToleratingExtraBytesAndStrayLines) {
  // 5.0 counts as a whole number, the five extra bytes make 85 where 80 are needed, and the blank
  // and unparsable lines are skipped, leaving five rows.
  write(R"({"rows": 5.0, "dim": 4, "model": "ignored"})", vectorsBytes() + "extra", metaLines() + "\nnot json\n");
  VexaCatalog catalog;
  catalog.load(unloaded_);
  ASSERT_TRUE(catalog.isReady());
  EXPECT_EQ(lastLogLine(), "[catalog] loaded 5 rows × 4 dim (0MB mmap)");

  // The query is normalised to (0,1,0,0), so row 1 scores 1 and the other four tie at 0. The
  // stable sort then puts row 0 second.
  auto near = catalog.nearest({0.0f, 2.0f, 0.0f, 0.0f}, 2);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0].second.signature, "button 1");
  EXPECT_FLOAT_EQ(near[0].first, 1.0f);
  EXPECT_EQ(near[1].second.signature, "button 0") << "equal scores keep entry order";
  EXPECT_EQ(near[1].second.hint, std::optional<std::string>("the first"));
  // Three floats against a dimension of 4 give an empty answer, not an error.
  EXPECT_TRUE(catalog.nearest({1.0f, 0.0f, 0.0f}, 2).empty());
  // 1 × 3 + 2 × 4 = 11, while lists of unequal length give 0.
  EXPECT_EQ(VexaCatalog::dot({1, 2}, {3, 4}), 11.0f);
  EXPECT_EQ(VexaCatalog::dot({1, 2}, {3}), 0.0f);

  // No rows is a valid catalogue: the expected size is 0 bytes and no metadata lines are needed.
  // It becomes ready, yet ranking has nothing to return.
  write(R"({"rows": 0, "dim": 4})", "", "");
  VexaCatalog empty;
  empty.load(unloaded_);
  EXPECT_TRUE(empty.isReady());
  EXPECT_EQ(lastLogLine(), "[catalog] loaded 0 rows × 4 dim (0MB mmap)");
  EXPECT_EQ(empty.exemplarCenter("q", {1, 0, 0, 0}, 10), std::nullopt);
}

TEST_F(VexaCatalogTest, ExemplarCenterAveragesTheNearestAndRemembers) {
  write(R"({"rows": 5, "dim": 4})", vectorsBytes(), metaLines());
  VexaCatalog catalog;
  catalog.load(unloaded_);

  // Entries 0 and 4 lie on axis 0, entry 1 on axis 1: the two nearest to
  // (1, 0.5, 0, 0) are 0 and 4, whose mean is axis 0 itself.
  auto centre = catalog.exemplarCenter("  Find Flights\t", {1.0f, 0.5f, 0.0f, 0.0f}, 2);
  ASSERT_TRUE(centre);
  EXPECT_EQ(*centre, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_NE(lastLogLine().find("[catalog] exemplarCenter rows=5 k=2 ms="), std::string::npos);

  // This query points along axis 3, so a fresh computation would not give axis 0. Equality shows
  // that the remembered centre was used.
  auto again = catalog.exemplarCenter("find flights", {0.0f, 0.0f, 0.0f, 1.0f}, 2);
  EXPECT_EQ(again, centre) << "case and blanks share one entry";
  EXPECT_EQ(lastLogLine(), "[catalog] exemplarCenter cache-hit key=find flights…");

  // k beyond the rows: the normalised mean of every entry; the log keeps k.
  auto all = catalog.exemplarCenter("", {0.0f, 1.0f, 0.0f, 0.0f}, 50);
  ASSERT_TRUE(all);
  // The rows add up to (2,1,1,1), because rows 0 and 4 share axis 0. That sum has length √7, so
  // the normalised parts are 2/√7, about 0.756, and 1/√7, about 0.378.
  float expected = 2.0f / std::sqrt(7.0f);
  EXPECT_NEAR((*all)[0], expected, 1e-6f);
  EXPECT_NEAR((*all)[1], 1.0f / std::sqrt(7.0f), 1e-6f);
  EXPECT_NE(lastLogLine().find("k=50 ms="), std::string::npos);
  EXPECT_EQ(catalog.exemplarCacheSize(), 1u) << "an empty key is never cached";

  // Five floats do not match dim 4, and k = 0 asks for nothing. Neither failure may leave a cache
  // entry, so the size stays at 1.
  EXPECT_EQ(catalog.exemplarCenter("too long", {1, 0, 0, 0, 0}, 2), std::nullopt);
  EXPECT_EQ(catalog.exemplarCenter("no k", {1, 0, 0, 0}, 0), std::nullopt);
  EXPECT_EQ(catalog.exemplarCacheSize(), 1u);
}

TEST_F(VexaCatalogTest, CacheKeepsAtMost32Centres) {
  write(R"({"rows": 5, "dim": 4})", vectorsBytes(), metaLines());
  VexaCatalog catalog;
  catalog.load(unloaded_);
  // The first 32 keys fill the cache. Storing "query 32" then removes the first key in map order,
  // "query 0", and the size stays at 32.
  for (int i = 0; i < 33; ++i) catalog.exemplarCenter("query " + std::to_string(i), {1, 0, 0, 0}, 3);
  EXPECT_EQ(catalog.exemplarCacheSize(), 32u);

  std::string longKey(60, 'k');
  // The first call computes and stores the centre, the second finds it. The 60-letter key is
  // shortened to 40 in the log only, not in the cache.
  catalog.exemplarCenter(longKey, {1, 0, 0, 0}, 3);
  catalog.exemplarCenter(longKey, {1, 0, 0, 0}, 3);
  EXPECT_EQ(lastLogLine(), "[catalog] exemplarCenter cache-hit key=" + std::string(40, 'k') + "…");
  EXPECT_EQ(catalog.exemplarCacheSize(), 32u);
}

// The catalogue the tiny model makes from the shipped rows and keeps beside
// itself: a signature embedded by the same model finds itself first; the next
// start maps the kept files, and files of another model are made afresh.
TEST_F(VexaCatalogTest, MadeBesideTheModelFromTheShippedRows) {
  // The model must be in place before the engine's load below, which looks for it under the
  // temporary home.
  fs::path model = base::supportDir() / "models" / "embedding_gemma";
  fs::create_directories(model.parent_path());
  fs::copy(vexa::testing::testDataDir() + "/tiny_model", model, fs::copy_options::recursive);
  auto engine = std::make_unique<EmbeddingEngine>();
  engine->load();
  ASSERT_TRUE(engine->ready());
  const fs::path kept = model / "vexa_catalog";
  // Counts the log lines written when a catalogue is made, which tells making one from mapping the
  // kept one: the count stays put when files are reused.
  auto madeCount = [&] {
    Log::flush();
    return testing::occurrences(base::readFile(home_.path() / "vexa.log").value_or(""),
                                "[catalog] made 52 rows from the shipped source");
  };

  VexaCatalog catalog;
  catalog.load(*engine);
  ASSERT_TRUE(catalog.isReady());
  EXPECT_EQ(catalog.rows(), 52);
  EXPECT_EQ(catalog.dim(), 768);
  EXPECT_EQ(lastLogLine(), "[catalog] loaded 52 rows × 768 dim (0MB mmap)");
  EXPECT_EQ(madeCount(), 1u);
  auto header = json::parse(base::readFile(kept / "header.json").value_or("{}"));
  EXPECT_EQ(header["model"], EmbeddingEngine::modelIdentity());
  // One float per dimension and row: 52 × 768 × 4 = 159744 bytes, which the log rounds down to
  // 0MB.
  EXPECT_EQ(fs::file_size(kept / "vectors.bin"), 52u * 768u * 4u);

  auto query = engine->embed("button: Add to Cart");
  ASSERT_TRUE(query);
  auto near = catalog.nearest(*query, 3);
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(near[0].second.signature, "button: Add to Cart");
  EXPECT_EQ(near[0].second.site, "amazon.com");
  // The same text through the same model gives nearly the same unit vector, so the score is 1
  // apart from rounding.
  EXPECT_NEAR(near[0].first, 1.0f, 1e-5f);
  auto centre = catalog.exemplarCenter("button: Add to Cart", *query, 10);
  ASSERT_TRUE(centre);
  EXPECT_EQ(centre->size(), 768u);

  // The unchanged write time shows that the second load left the vectors alone, beyond the absence
  // of a new log line.
  const auto written = fs::last_write_time(kept / "vectors.bin");
  VexaCatalog again;
  again.load(*engine);
  EXPECT_TRUE(again.isReady());
  EXPECT_EQ(madeCount(), 1u);
  EXPECT_EQ(fs::last_write_time(kept / "vectors.bin"), written);

  // Only the model named in the header changes; the vectors and metadata still fit. The mismatch
  // alone must cause a second making, after which the header names the current model again.
  header["model"] = std::string(64, '0');
  ASSERT_TRUE(base::writeFileAtomically(kept / "header.json", header.dump()));
  VexaCatalog remade;
  remade.load(*engine);
  EXPECT_TRUE(remade.isReady());
  EXPECT_EQ(madeCount(), 2u);
  EXPECT_EQ(json::parse(base::readFile(kept / "header.json").value_or("{}"))["model"],
            EmbeddingEngine::modelIdentity());
  EXPECT_EQ(remade.nearest(*query, 1).at(0).second.signature, "button: Add to Cart");
}

}  // namespace
}  // namespace vexa
