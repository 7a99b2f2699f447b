#include "plim/search.h"

#include <gtest/gtest.h>

namespace plim {
namespace {

// An index whose symbol k has score scores[k] against the unit query e0.
PlimIndex scored(const std::vector<std::pair<std::string, float>>& symbols) {
  PlimIndex index;
  for (const auto& [project, score] : symbols) {
    index.symbols.push_back(Symbol{"s" + std::to_string(index.symbols.size()), "", "f.py", 1,
                                   project, "", "body"});
    std::vector<float> v(kEmbedDim, 0.0f);
    v[0] = score;
    index.embeddings.insert(index.embeddings.end(), v.begin(), v.end());
  }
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
    a[i] = float(int(i % 13) - 6) / 7.f;
    b[i] = float(int(i % 5) - 2) / 3.f;
    reference += double(a[i]) * double(b[i]);
  }
  EXPECT_NEAR(plimDot(a.data(), b.data(), kEmbedDim), reference, 1e-3);
  EXPECT_FLOAT_EQ(plimDot(a.data(), b.data(), 3), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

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
