// The running filter with the semantic catalogue loaded: the tiny model in a
// private HOME makes the catalogue at start, and the filter's ranking scores
// each tool against the request pulled toward the catalogue's exemplars.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/log_capture.h"
#include "base/paths.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "embedding/embedding_engine.h"
#include "embedding/vexa_catalog.h"
#include "filter/response_filter.h"

namespace vexa::ResponseFilter {
namespace {

namespace fs = std::filesystem;

TEST(FilterCatalogueTest, RankingPullsTheRequestTowardTheLoadedCatalogue) {
  testing::ScopedTempHome home;
  fs::path model = base::supportDir() / "models" / "embedding_gemma";
  fs::create_directories(model.parent_path());
  fs::copy(vexa::testing::sourceDir() + "/embedding/testdata/tiny_model", model, fs::copy_options::recursive);
  testing::LogCapture log;
  EmbeddingEngine engine;
  engine.load();
  ASSERT_TRUE(engine.ready());
  auto& catalog = VexaCatalog::shared();
  catalog.load(engine);
  ASSERT_TRUE(catalog.isReady());

  // The request is the tool's own text, so that it clears the ranking's cut-off.
  const std::string request = "button: Add to Cart";
  engine.cacheToolEmbeddings({{"click_add_to_cart", "button: Add to Cart"}});
  json tools = json::array({{{"name", "click_add_to_cart"}}});
  auto ranked = Filter(servicesWith(engine, DOMClassifierHost::shared(), catalog))
                    .rankIntent("x", request, tools, true, 3, std::nullopt, "");
  ASSERT_EQ(ranked.size(), 1u);

  // The same ranking without a catalogue scores the tool otherwise: its
  // request is not pulled toward the catalogue's exemplars.
  Services alone;
  alone.engine = &engine;
  auto unpulled = Filter(alone).rankIntent("x", request, tools, true, 3, std::nullopt, "");
  ASSERT_EQ(unpulled.size(), 1u);
  EXPECT_GT(std::fabs(ranked[0].second - unpulled[0].second), 1e-3f)
      << ranked[0].second << " " << unpulled[0].second;

  const std::string text = log.text();
  EXPECT_NE(text.find("[catalog] loaded 52 rows × 768 dim"), std::string::npos) << text;
  EXPECT_EQ(testing::occurrences(text, "[catalog] exemplarCenter rows=52 k=10 ms="), 1u) << text;
  EXPECT_NE(text.find("[filter-trace] VexaCatalog.exemplarCenter ms="), std::string::npos) << text;
}

}  // namespace
}  // namespace vexa::ResponseFilter
