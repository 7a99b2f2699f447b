/*
 * Checks that plimSearch returns the right hits in the right order, and that its faster routes
 * change nothing. Small handmade indexes pin ranking, filtering and rejected input. A large
 * generated index is then searched at several thread counts and kernel levels, with and without
 * the 8-bit copy, and compared bit for bit with a simple reference scan. Awkward vectors get a
 * test of their own, where the single-threaded exact search is the reference. The last test covers
 * the JSON form of the hits.
 */
#include "plim/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "compute/cpu_level.h"

namespace plim {
namespace {

using vexa::compute::bestLevel;
using vexa::compute::Level;
using vexa::compute::rankingDot;
using vexa::compute::rankingDotReference;
using vexa::compute::setLevel;

// An index whose symbol k has score scores[k] against the unit query e0.
PlimIndex scored(const std::vector<std::pair<std::string, float>>& symbols) {
  PlimIndex index;
  for (const auto& [project, score] : symbols) {
    // The name is built from the size before the push, so the first symbol is `s0` and the number
    // equals the stored position.
    index.symbols.push_back(Symbol{"s" + std::to_string(index.symbols.size()), "", "f.py", 1,
                                   project, "", "body"});
    // All other values are zero, so the dot product with e0 is exactly `score`.
    std::vector<float> v(kEmbedDim, 0.0f);
    v[0] = score;
    index.embeddings.insert(index.embeddings.end(), v.begin(), v.end());
  }
  // Project `b` has no root on purpose: its hits must come back with an empty project path.
  index.projects = {{"a", "/src/a"}};
  return index;
}

std::vector<float> e0() {
  std::vector<float> q(kEmbedDim, 0.0f);
  q[0] = 1.0f;
  return q;
}

std::vector<std::string> names(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.name);
  return out;
}

// `s1` and `s2` tie at 0.9 and must keep stored order, also when the limit cuts right after them.
// A limit beyond the four symbols returns all four. An unknown project, an empty index and a query
// one value short each give no hits.
TEST(Search, RanksByScoreKeepingStoredOrderAmongEquals) {
  auto index = scored({{"a", 0.2f}, {"a", 0.9f}, {"a", 0.9f}, {"b", 0.0f}});
  auto hits = plimSearch(index, e0(), 10, std::nullopt);
  EXPECT_EQ(names(hits), (std::vector<std::string>{"s1", "s2", "s0", "s3"}));
  EXPECT_EQ(hits[0].project_path, "/src/a");
  EXPECT_EQ(hits[3].project_path, "");
  EXPECT_EQ(hits[3].score, 0.0f);

  EXPECT_EQ(names(plimSearch(index, e0(), 2, std::nullopt)),
            (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(names(plimSearch(index, e0(), 10, "b")), (std::vector<std::string>{"s3"}));
  EXPECT_TRUE(plimSearch(index, e0(), 10, "none").empty());
  EXPECT_TRUE(plimSearch(PlimIndex{}, e0(), 10, std::nullopt).empty());
  EXPECT_TRUE(plimSearch(index, std::vector<float>(767, 1.0f), 10, std::nullopt).empty());
}

TEST(Search, DotProductMatchesTheScalarSum) {
  std::vector<float> a(kEmbedDim), b(kEmbedDim);
  double reference = 0;
  for (size_t i = 0; i < kEmbedDim; ++i) {
    // The remainder is cast to int before the subtraction, since an unsigned value would wrap
    // instead of going below zero.
    a[i] = float(int(i % 13) - 6) / 7.f;
    b[i] = float(int(i % 5) - 2) / 3.f;
    reference += double(a[i]) * double(b[i]);
  }
  EXPECT_NEAR(rankingDot(a.data(), b.data(), kEmbedDim), reference, 1e-3);
  // A length of three checks the handling of a short input, where the values do not fill a wide
  // vector register.
  EXPECT_FLOAT_EQ(rankingDot(a.data(), b.data(), 3), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

// The plain scan every faster one must equal: each score by the reference
// kernel on one thread, a stable sort of all of them.
std::vector<std::pair<std::string, uint32_t>> plainScan(const PlimIndex& index, const std::vector<float>& query,
                                                        size_t limit, const std::optional<std::string>& project) {
  std::vector<std::pair<size_t, float>> scored;
  for (size_t k = 0; k < index.symbols.size(); ++k)
    if (!project || index.symbols[k].project == *project)
      scored.push_back({k, rankingDotReference(query.data(), index.embeddings.data() + k * kEmbedDim, kEmbedDim)});
  // The comparison looks at scores alone and leaves ties to the stable sort. It is no valid
  // ordering once a NaN is present, so this scan must be given finite scores.
  std::stable_sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.second > b.second; });
  scored.resize(std::min(limit, scored.size()));
  std::vector<std::pair<std::string, uint32_t>> out;
  // Comparing the bits of a score is stricter than `==`: it tells 0 from -0, and lets a NaN match
  // an identical NaN.
  for (auto [k, score] : scored) out.push_back({index.symbols[k].name, std::bit_cast<uint32_t>(score)});
  return out;
}

std::vector<std::pair<std::string, uint32_t>> ranked(const std::vector<SearchHit>& hits) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& h : hits) out.push_back({h.name, std::bit_cast<uint32_t>(h.score)});
  return out;
}

// Thousands of symbols whose vectors repeat, so many scores tie exactly; two
// projects in long runs with a third scattered among them.
PlimIndex generatedIndex(size_t symbols, std::mt19937& random) {
  std::normal_distribution<float> normal;
  // Drawing 20000 symbols from 700 vectors gives each vector about 28 users, so ties occur
  // throughout the ranking.
  std::vector<float> distinct(700 * kEmbedDim);
  for (float& x : distinct) x = normal(random);
  PlimIndex index;
  for (size_t k = 0; k < symbols; ++k) {
    // Runs are 1000 symbols long: 1500 falls in `b`, but 1552 is 16 · 97 and goes to `scattered`,
    // which splits the run.
    std::string project = k % 97 == 0 ? "scattered" : (k / 1000) % 2 ? "b" : "a";
    index.symbols.push_back(Symbol{"s" + std::to_string(k), "", "f.py", 1, project, "", ""});
    size_t pick = random() % 700;
    index.embeddings.insert(index.embeddings.end(), distinct.begin() + pick * kEmbedDim,
                            distinct.begin() + (pick + 1) * kEmbedDim);
  }
  return index;
}

TEST(Search, EqualsThePlainScanOnEveryLevelAndThreadCount) {
  struct Case {
    unsigned threads;
    size_t limit;
    std::optional<std::string> project;
  };
  // Thread count 0 lets the search choose: 20000 symbols at 8192 per thread ask for two. The limit
  // of 100000 exceeds the index, so all symbols must come back, and the preselection has too few
  // lower bounds to rule anything out.
  const Case cases[] = {{1, 10, std::nullopt}, {0, 10, std::nullopt},  {3, 1, std::nullopt},
                        {8, 10, std::nullopt}, {7, 500, std::nullopt}, {8, 100000, std::nullopt},
                        {5, 10, "b"},          {4, 50, "scattered"},   {8, 10, "none"}};
  // A fixed seed keeps a failure repeatable.
  std::mt19937 random(5);
  PlimIndex index = generatedIndex(20000, random);
  const QuantizedVectors copy = plimQuantize(index);
  std::normal_distribution<float> normal;
  for (Level level : {Level::scalar, Level::avx2, Level::avx512}) {
    // A level above what the machine supports is skipped, as its kernels could not run.
    if (level > bestLevel()) continue;
    setLevel(level);
    for (int q = 0; q < 3; ++q) {
      std::vector<float> query(kEmbedDim);
      for (float& x : query) x = normal(random);
      for (const auto& c : cases) {
        auto expected = plainScan(index, query, c.limit, c.project);
        EXPECT_EQ(ranked(plimSearch(index, query, c.limit, c.project, c.threads)), expected)
            << "level " << int(level) << ", threads " << c.threads << ", limit " << c.limit << ", project "
            << c.project.value_or("(all)");
        EXPECT_EQ(ranked(plimSearch(index, query, c.limit, c.project, c.threads, &copy)), expected)
            << "preselected, level " << int(level) << ", threads " << c.threads << ", limit " << c.limit
            << ", project " << c.project.value_or("(all)");
      }
    }
  }
  // The level set in the loop outlasts it, so the best one is put back for the tests that follow.
  setLevel(bestLevel());
}

// Vectors the 8-bit copy cannot hold or bound, and near-ties it cannot tell
// apart: the preselected search still gives the exact scan's hits (which,
// unlike the plain sort, rank a NaN score below every number).
TEST(Search, ThePreselectionGivesTheExactScanOnAwkwardVectors) {
  std::mt19937 random(11);
  std::normal_distribution<float> normal;
  PlimIndex index = generatedIndex(3000, random);
  // Rows lie back to back, so `vector(k + 1)` also serves as the end of row k.
  auto vector = [&](size_t k) { return index.embeddings.data() + k * kEmbedDim; };
  std::fill(vector(5), vector(6), 0.0f);                                   // all zero
  vector(7)[3] = std::numeric_limits<float>::quiet_NaN();                  // not a number
  vector(8)[0] = std::numeric_limits<float>::infinity();                   // infinite
  std::fill(vector(9), vector(10), 1e30f);                                 // overflows the sum
  vector(10)[0] = 1e6f;                                                    // one value dwarfs the rest
  // Rows 11 to 39 become copies of row 4, each changed at its own position k, which gives 29 rows
  // whose scores can differ by less than an 8-bit step.
  for (size_t k = 11; k < 40; ++k)                                         // one apart in the last place
    std::copy(vector(4), vector(5), vector(k)), vector(k)[k % kEmbedDim] = std::nextafter(vector(k)[k % kEmbedDim], 1.0f);
  // A pair whose 8-bit scores rank the other way round: 40's large second
  // value makes its steps coarse, 41's are fine.
  index.symbols[40].project = index.symbols[41].project = "pair";
  std::fill(vector(40), vector(42), 0.0f);
  // Row 40's step is 1/127, so 0.30 is stored as 38 steps, about 0.2992. Row 41 reaches 0.2995
  // with its full 127 steps and looks better. With the error margin, 40 can be as high as about
  // 0.3035, above 41's lowest of about 0.2982, so it stays in and wins on the exact score.
  vector(40)[0] = 0.30f, vector(40)[1] = 1.0f;
  vector(41)[0] = 0.2995f;
  // The copy must be taken after the last change to the vectors, or its bounds would describe
  // other values.
  const QuantizedVectors copy = plimQuantize(index);
  EXPECT_EQ(names(plimSearch(index, e0(), 1, "pair", 1, &copy)), (std::vector<std::string>{"s40"}));
  std::vector<std::vector<float>> queries;
  // Row 4 itself as the query brings its near-copies into close competition.
  queries.emplace_back(vector(4), vector(5));
  for (int q = 0; q < 4; ++q) {
    std::vector<float> query(kEmbedDim);
    for (float& x : query) x = normal(random);
    queries.push_back(query);
  }
  // With an all-zero query every finite row ties at zero, so stored order decides among them.
  queries.push_back(std::vector<float>(kEmbedDim, 0.0f));
  // An infinite query has no finite error bound, so the preselected search hands over to the exact
  // scan.
  queries.push_back(std::vector<float>(kEmbedDim, std::numeric_limits<float>::infinity()));
  for (size_t q = 0; q < queries.size(); ++q)
    for (size_t limit : {1, 10, 64})
      EXPECT_EQ(ranked(plimSearch(index, queries[q], limit, std::nullopt, 4, &copy)),
                ranked(plimSearch(index, queries[q], limit, std::nullopt, 1)))
          << "query " << q << ", limit " << limit;
}

// The expected text fixes the field order, the escaped quotes and the absence of spaces. JSON has
// no NaN, so such a score is written as null, and no hits give an empty array.
TEST(Search, WritesHitsAsCompactJsonInFieldOrder) {
  SearchHit hit{"Store.load", "src/store.py", 12, "app", "", "Loads \"it\".", "def load():", 0.9f};
  EXPECT_EQ(plimHitsJson({hit}),
            R"([{"name":"Store.load","file":"src/store.py","line":12,"project":"app",)"
            R"("project_path":"","doc":"Loads \"it\".","body":"def load():","score":0.9}])");
  hit.score = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(plimHitsJson({hit}).find("\"score\":null"), std::string::npos);
  EXPECT_EQ(plimHitsJson({}), "[]");
}

}  // namespace
}  // namespace plim
