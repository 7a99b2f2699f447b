#include "tools/tool_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "base/file_util.h"
#include "base/log.h"
#include "base/test_support.h"

namespace vexa {
namespace {

// Each group's description embeds as its own axis; intents embed as the
// score vectors the tests choose.
class ToolGroupRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::setLogFilePathForTesting((home_.path() / "vexa.log").string());
    engines_.push_back(std::make_unique<EmbeddingEngine>());
  }
  void TearDown() override { Log::setLogFilePathForTesting(""); }

  // Group g embeds as a vector with 1 at index g, so its dot product with an intent is simply the
  // intent's g-th component: {"media", 0.9} scores media at 0.9 and every group not named at 0.
  // Ids in failing return nothing, as an embedding failure would.
  void standIn(std::map<std::string, std::map<std::string, float>> intents, std::set<std::string> failing = {}) {
    engines_.push_back(std::make_unique<EmbeddingEngine>([intents, failing](const std::string& text) -> std::optional<Embedding> {
      const auto& groups = ToolGroupRouter::groups();
      // Descriptions are compared in truncated form, because that is the text expected to reach
      // this function.
      for (size_t g = 0; g < groups.size(); ++g)
        if (EmbeddingEngine::truncate(groups[g].description) == text) {
          if (failing.count(groups[g].id)) return std::nullopt;
          Embedding axis(EmbeddingEngine::dims, 0.0f);
          axis[g] = 1.0f;
          return axis;
        }
      auto it = intents.find(text);
      // An intent outside the table fails to embed, which drives route() to its full-set answer.
      if (it == intents.end()) return std::nullopt;
      Embedding vector(EmbeddingEngine::dims, 0.0f);
      for (const auto& [id, score] : it->second)
        for (size_t g = 0; g < groups.size(); ++g)
          if (groups[g].id == id) vector[g] = score;
      return vector;
    }));
  }

  std::string logText() {
    // Flushed first so that lines logged just before are in the file when it is read.
    Log::flush();
    return base::readFile(home_.path() / "vexa.log").value_or("");
  }

  static std::set<std::string> coreAnd(std::initializer_list<std::string> extra) {
    std::set<std::string> out(ToolGroupRouter::coreTools().begin(), ToolGroupRouter::coreTools().end());
    out.insert(extra.begin(), extra.end());
    return out;
  }

  testing::ScopedTempHome home_;
  // The last stand-in's engine, or one never loaded; the earlier ones stay
  // for the routers made over them.
  EmbeddingEngine& engine() { return *engines_.back(); }
  // Held by pointer because routers keep a reference to their engine: growing the vector moves the
  // pointers and leaves the engines in place.
  std::vector<std::unique_ptr<EmbeddingEngine>> engines_;
};

TEST_F(ToolGroupRouterTest, RoutesToTheBestGroupAndANearRunnerUp) {
  standIn({{"record a demo", {{"media", 0.9f}, {"web", 0.5f}}},
           {"tie", {{"code", 0.75f}, {"web", 0.5f}}},
           {"mount a server", {{"extensions", 0.8f}, {"code", 0.1f}}}});
  ToolGroupRouter router(engine());
  router.warmUp();
  ASSERT_TRUE(router.ready());

  struct Case {
    const char* intent;
    float margin;
    std::set<std::string> expected;
  };
  // In the first case "web" comes from the media group's own list; the web group trails by 0.4 and
  // adds nothing. 0.75 and 0.5 are exact in binary, so their gap is exactly 0.25, and nextafter
  // gives the largest float below it to test the boundary from the other side.
  const Case cases[] = {
      {"record a demo", 0.05f, coreAnd({"recording", "tts", "web"})},
      {"tie", 0.25f, coreAnd({"code", "web"})},
      {"tie", std::nextafter(0.25f, 0.0f), coreAnd({"code"})},
      {"mount a server", 0.05f, coreAnd({"extensions"})},
      {"unknown intent", 0.05f, ToolGroupRouter::allTools()},
  };
  for (const auto& c : cases) EXPECT_EQ(router.route(c.intent, c.margin), c.expected) << c.intent;

  std::string log = logText();
  EXPECT_NE(log.find("[group-router] Warmed 6 group embeddings"), std::string::npos);
  // The four zero scores appear in table order, which shows the sort is stable.
  EXPECT_NE(log.find("[group-router] intent='record a demo' scores: media=0.900 web=0.500 native=0.000 "
                     "commands=0.000 code=0.000 extensions=0.000"),
            std::string::npos)
      << log;
  // A failed intent returns before the score line is built, so it leaves none.
  EXPECT_EQ(log.find("intent='unknown intent'"), std::string::npos);
}

TEST_F(ToolGroupRouterTest, GroupsThatFailToEmbedAreLeftOut) {
  // The web score of 0.1 counts for nothing because that group failed to embed; extensions wins
  // with 0.
  standIn({{"anything", {{"web", 0.1f}}}}, {"web", "native", "media", "commands", "code"});
  ToolGroupRouter router(engine());
  router.warmUp();
  EXPECT_EQ(router.route("anything"), coreAnd({"extensions"})) << "one group left wins whatever its score";
  EXPECT_NE(logText().find("[ERROR][group-router] Failed to embed group 'web'"), std::string::npos);

  standIn({{"anything", {{"web", 0.1f}}}}, {"web", "native", "media", "commands", "code", "extensions"});
  ToolGroupRouter none(engine());
  none.warmUp();
  // Readiness means that warm-up finished, even when it embedded nothing.
  EXPECT_TRUE(none.ready());
  EXPECT_NE(logText().find("Warmed 0 group embeddings"), std::string::npos);
  EXPECT_EQ(none.route("anything"), coreAnd({}));
}

TEST_F(ToolGroupRouterTest, WithoutEmbeddingsEveryToolStays) {
  ToolGroupRouter router(engine());
  router.warmUp();
  EXPECT_FALSE(router.ready());
  EXPECT_NE(logText().find("[group-router] EmbeddingEngine not ready — group routing disabled"), std::string::npos);
  EXPECT_EQ(ToolGroupRouter::allTools().size(), 12u);
  EXPECT_EQ(router.route("record a demo"), ToolGroupRouter::allTools());
  EXPECT_EQ(router.filterForSession("record a demo"), std::nullopt);
}

TEST_F(ToolGroupRouterTest, SessionFilterNeedsAnIntent) {
  standIn({{"search code", {{"code", 0.9f}}}});
  ToolGroupRouter router(engine());
  router.warmUp();
  EXPECT_EQ(router.filterForSession(""), std::nullopt);
  EXPECT_EQ(router.filterForSession("search code"), coreAnd({"code"}));
}

}  // namespace
}  // namespace vexa
