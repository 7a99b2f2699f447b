/*
 * Checks how page paragraphs are split, scored against a goal and returned, with scores that each
 * case writes into its own text. The helpers build paragraphs of a known cosine and join them into
 * a page, and the fixture's rank() passes that page to R::rank with a fixed URL and title. The
 * cases go from splitting through order and limits to the plain "read" answer given when nothing
 * can be ranked. The last test replaces the scripted embedder with an engine that loads a model
 * from disk, which must be copied into place before load().
 */
#include "web/safari_content_ranker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "base/paths.h"
#include "base/test_paths.h"
#include "base/test_support.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
namespace R = SafariContentRanker;

// A paragraph written "s=<similarity> …" embeds at that cosine to the goal
// "goal"; any other text gives no vector. So each case states its own scores.
std::optional<Embedding> similarityEmbedder(const std::string& text) {
  // All components start at zero, so only the first two can add to a dot product or a length.
  Embedding vector(EmbeddingEngine::dims, 0.0f);
  if (text == "goal") {
    vector[0] = 1;
    return vector;
  }
  if (!text.starts_with("s=")) return std::nullopt;
  // std::stof stops at the first character that cannot belong to a number, so "s=0.4 paragraph
  // a..." gives 0.4.
  float s = std::stof(text.substr(2));
  vector[0] = s;
  // The second component brings the length to one, so the cosine to the goal is exactly s: 0.6
  // gives (0.6, 0.8). The similarity must lie between -1 and 1, or the root is not a number.
  vector[1] = std::sqrt(1 - s * s);
  return vector;
}

// A paragraph of the given similarity, padded past the shortest kept length.
std::string para(const std::string& similarity, const std::string& tag = "") {
  std::string text = "s=" + similarity + " paragraph " + tag;
  while (text.size() < R::minParagraphChars) text += '.';
  return text;
}

// The blank line after each paragraph keeps neighbours from being joined, so an index in the
// vector is also the position the ranker reports.
std::string page(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const auto& p : paragraphs) text += p + "\n\n";
  return text;
}

class SafariContentRankerTest : public ::testing::Test {
 protected:
  json rank(const std::string& text, int64_t topK = 5, const std::string& goal = "goal",
            const std::optional<std::string>& container = std::nullopt) {
    return R::rank(text, goal, topK, "https://example.test/a", "A page", container, *engine_);
  }
  // Built from the embedder function alone; the fixture's tests rank with it without calling
  // load().
  std::unique_ptr<EmbeddingEngine> engine_ = std::make_unique<EmbeddingEngine>(similarityEmbedder);
};

TEST_F(SafariContentRankerTest, ParagraphsJoinWhileUnder800AndDropWhenShort) {
  std::string thirty(30, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> lengths;  // of the paragraphs kept
  };
  // A joined line costs its own length plus one for the separator: 789 + 1 + 9 = 799 still fits,
  // while 790 + 1 + 9 = 800 does not, and the 9 left alone are then too short to keep. In the last
  // case the line holding only blanks counts as a blank line, so the 30 characters stand alone and
  // go, and the 45 stay.
  const Case cases[] = {
      {"two lines of 30 join into 61", thirty + "\n" + thirty, {61}},
      {"a blank line between them drops both", thirty + "\n\n" + thirty, {}},
      {"789 and 9 join into 799", std::string(789, 'a') + "\n" + std::string(9, 'b'), {799}},
      {"790 and 9 would make 800", std::string(790, 'a') + "\n" + std::string(9, 'b'), {790}},
      {"a line of 1,000 stays whole", std::string(1000, 'c'), {1000}},
      {"blanks and tabs trimmed", " \t" + thirty + "\t\n  \n\t" + std::string(45, 'd') + " ", {45}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> lengths;
    for (const auto& p : R::splitParagraphs(c.text)) lengths.push_back(p.size());
    EXPECT_EQ(lengths, c.lengths) << c.name;
  }
}

TEST_F(SafariContentRankerTest, RanksBestFirstWithThePositionInThePage) {
  std::vector<std::string> paragraphs;
  for (int i = 0; i < 20; ++i) paragraphs.push_back(para("0.1", std::to_string(i)));
  paragraphs[17] = para("0.81234", "best");
  // This one scores below all the others and cannot reach the top three, so the sign of a negative
  // score is checked through paragraphEntry further down.
  paragraphs[3] = para("-0.05", "negative");
  paragraphs[5] = para("0.5", "second");
  json result = rank(page(paragraphs), 3, "goal", "");

  EXPECT_EQ(result["status"], "ranked");
  EXPECT_EQ(result["goal"], "goal");
  EXPECT_EQ(result["total_paragraphs"], 20);
  EXPECT_EQ(result["url"], "https://example.test/a");
  EXPECT_EQ(result["title"], "A page");
  EXPECT_EQ(result["source"], "safari");
  EXPECT_EQ(result["container"], "") << "an empty container is still handed back";
  ASSERT_EQ(result["paragraphs"].size(), 3u);
  // Scores are strings with three decimals, so 0.81234 comes back as "0.812".
  EXPECT_EQ(result["paragraphs"][0], (json{{"text", paragraphs[17]}, {"score", "0.812"}, {"position", 17}}));
  EXPECT_EQ(result["paragraphs"][1]["position"], 5);
  EXPECT_EQ(result["paragraphs"][1]["score"], "0.500");
  // Seventeen paragraphs tie at 0.1, so only the score of the third place is checked, not its
  // position.
  EXPECT_EQ(result["paragraphs"][2]["score"], "0.100");

  EXPECT_EQ(R::paragraphEntry(3, -0.05f, paragraphs)["score"], "-0.050") << "a negative score keeps its sign";
  // Without a container the key is left out altogether, unlike the empty string above.
  EXPECT_FALSE(rank(page(paragraphs)).contains("container"));
}

TEST_F(SafariContentRankerTest, TopKIsClampedToOneThroughTwentyAndToTheScored) {
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back(para("0.3", std::to_string(i)));
  std::vector<std::string> three = {para("0.1", "a"), para("0.2", "b"), para("0.3", "c")};
  struct Case {
    int64_t topK;
    // A reference, so the vectors must be declared before the cases and outlive them.
    const std::vector<std::string>& paragraphs;
    size_t returned;
  };
  // Zero and negative requests are raised to 1, and 50 is cut to 20. With three paragraphs a
  // request for 5 can give only 3.
  const Case cases[] = {{0, many, 1}, {-4, many, 1}, {50, many, 20}, {7, many, 7}, {5, three, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(rank(page(c.paragraphs), c.topK)["paragraphs"].size(), c.returned) << "topK " << c.topK;
}

TEST_F(SafariContentRankerTest, OnlyTheFirst80ParagraphsAreRanked) {
  std::vector<std::string> hundred;
  // The last twenty would win any ranking they took part in, so a best score of 0.200 proves that
  // they were left out.
  for (int i = 0; i < 100; ++i) hundred.push_back(para(i >= 80 ? "0.99" : "0.2", std::to_string(i)));
  json result = rank(page(hundred), 20);
  EXPECT_EQ(result["total_paragraphs"], 80);
  for (const auto& entry : result["paragraphs"]) EXPECT_LT(entry["position"].get<int>(), 80);
  EXPECT_EQ(result["paragraphs"][0]["score"], "0.200");
}

TEST_F(SafariContentRankerTest, FallsBackToTheTextAsRead) {
  std::string text = "Short line\n\n" + para("0.4") + "\n";
  std::string unscorable = page({"no vector here, but long enough to be a paragraph"});
  // Builds the expected "read" answer; each case adds only the fields that differ.
  auto read = [](json more) {
    json result{{"status", "read"}, {"url", "https://example.test/a"}, {"title", "A page"}, {"source", "safari"}};
    result.update(more);
    return result;
  };

  // No embedder and no load(), so the engine is not ready. The text does hold a paragraph long
  // enough to rank, which leaves the engine as the only reason to fall back.
  auto notReady = std::make_unique<EmbeddingEngine>();
  json result = R::rank(text, "goal", 5, "https://example.test/a", "A page", "main", *notReady);
  // The text comes back whole, with the short line and the final newline that a ranking would have
  // lost.
  EXPECT_EQ(result, read({{"text", text}, {"length", text.size()}, {"container", "main"}}));

  std::string shortOnly = "thirty characters, give or ta\n\nand another short one";
  EXPECT_EQ(rank(shortOnly), read({{"text", shortOnly}, {"length", shortOnly.size()}}))
      << "no paragraph of 40 characters";
  // The goal does not start with "s=", so the embedder gives it no vector and there is nothing to
  // compare with.
  EXPECT_EQ(rank(text, 5, "a goal without a vector")["status"], "read");
  EXPECT_EQ(R::readText("café", "u", "t", std::nullopt)["length"], 4) << "characters, not bytes";

  // Paragraphs without a vector are counted but never returned.
  json partly = rank(page({para("0.4", "a"), "no vector here, but long enough to be a paragraph", para("0.6", "b")}));
  EXPECT_EQ(partly["total_paragraphs"], 3);
  ASSERT_EQ(partly["paragraphs"].size(), 2u);
  // The paragraph without a vector still takes up position 1, so the scored ones keep 0 and 2.
  std::set<int> positions{partly["paragraphs"][0]["position"].get<int>(), partly["paragraphs"][1]["position"].get<int>()};
  EXPECT_EQ(positions, (std::set<int>{0, 2}));
  // Here the goal has a vector but the only paragraph has none: the answer is an empty ranking,
  // not a fall back to "read".
  json none = rank(unscorable);
  EXPECT_EQ(none["status"], "ranked");
  EXPECT_EQ(none["paragraphs"], json::array());
  EXPECT_EQ(none["total_paragraphs"], 1);
}

TEST(SafariContentRankerModel, RanksWithTheRealEngineOnTheTinyModel) {
  // Must exist before supportDir() is asked for, so that the model is copied under the temporary
  // home.
  testing::ScopedTempHome home;
  fs::path models = base::supportDir() / "models";
  fs::create_directories(models);
  fs::copy(vexa::testing::testDataDir() + "/../../embedding/testdata/tiny_model", models / "embedding_gemma",
           fs::copy_options::recursive);
  auto engine = std::make_unique<EmbeddingEngine>();
  engine->load();
  ASSERT_TRUE(engine->ready());

  const std::vector<std::string> paragraphs = {
      "Opening hours of the library are nine to five on weekdays.",
      "The museum shop sells postcards, posters and small gifts for visitors.",
      "Tickets for the evening concert can be booked at the front desk.",
  };
  json result = R::rank(page(paragraphs), paragraphs[1], 5, "https://example.test/", "Visit", std::nullopt, *engine);
  ASSERT_EQ(result["status"], "ranked") << result.dump();
  ASSERT_EQ(result["paragraphs"].size(), 3u);
  // The goal is the second paragraph itself: the same vector, a cosine of one.
  EXPECT_EQ(result["paragraphs"][0]["position"], 1);
  EXPECT_EQ(result["paragraphs"][0]["score"], "1.000");
  // Higher than any cosine, so the first entry passes; after that each score is held against the
  // one before it. Rounding to three decimals can make neighbours equal, hence "less or equal".
  double previous = 2;
  for (const auto& entry : result["paragraphs"]) {
    double score = std::stod(entry["score"].get<std::string>());
    EXPECT_LE(score, previous);
    EXPECT_GE(score, -1.0);
    previous = score;
  }
  engine->shutdown();
}

}  // namespace
}  // namespace vexa
