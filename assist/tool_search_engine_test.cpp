/*
 * Checks how the tool search splits queries into words, turns scans and imported tools into
 * candidates, filters and scores them, and builds its answer. The ToolSearchWordsTest cases call
 * the static helpers with hand-made input, mostly as tables of input and expected output. The
 * ToolSearchTest cases run whole searches through a fixture that wires a searcher to its own
 * engine and browser bridge, but to the process-wide session and extension managers, which it
 * therefore resets. The engine starts without a model, so a fixture test gets word-only scoring
 * until it calls useEmbedder, and from then on the similarity of vectors counts as well.
 */
#include "assist/tool_search_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "ax/session_manager.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "extensions/extension_manager.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using Candidate = ToolSearchEngine::SearchCandidate;
using Words = std::vector<std::string>;

// A unit vector along one dimension, so the product of two different axes is 0 and of an axis with
// itself 1. The index is not checked and must lie in 0 to dims - 1.
Embedding axis(int i) {
  Embedding v(EmbeddingEngine::dims, 0.0f);
  v[static_cast<size_t>(i)] = 1.0f;
  return v;
}

// cos · e0 + sin · e1: its product with axis(0) is cos.
Embedding atCosine(float cos) {
  // The argument must lie in -1 to 1, or the square root below gives NaN. The result has length 1:
  // for 0.5 the parts are 0.5 and about 0.866, and 0.25 + 0.75 = 1.
  Embedding v = axis(0);
  v[1] = std::sqrt(1.0f - cos * cos);
  v[0] = cos;
  return v;
}

// Words hashed into the vector, normalised: texts that share words are near.
// The engine takes a vector whose first values are all 0 for a failed pass,
// so every vector has a part in common.
std::optional<Embedding> bagOfWords(const std::string& text) {
  Embedding v(EmbeddingEngine::dims, 0.0f);
  // The shared part is set before the words are added, so even a text without words has length 1,
  // and two texts without a common word still have a product above 0.
  v[0] = 1.0f;
  for (const auto& word : ToolSearchEngine::tokenize(text)) v[std::hash<std::string>{}(word) % v.size()] += 1.0f;
  float norm = std::sqrt(EmbeddingEngine::dot(v, v));
  if (norm == 0) return std::nullopt;
  // At length 1, a plain dot product of two such vectors is their cosine, however long the texts
  // were.
  for (auto& x : v) x /= norm;
  return v;
}

// Builds one extension from an id, a description and pairs of tool name and tool text. The
// searches below name its tools "ext.", the id, a dot and the tool's name, as in
// "ext.notes.alpha".
ExtensionEntry extension(std::string id, std::string description,
                         std::vector<std::pair<std::string, std::string>> tools) {
  ExtensionEntry entry{std::move(id), std::move(description), {}, {}};
  for (auto& [name, text] : tools) entry.tools.push_back({name, text});
  return entry;
}

// No session, no browser: the extensions registered here are the only source.
class ToolSearchTest : public ::testing::Test {
 protected:
  // The session manager is shared by the whole process, so a session left by an earlier test would
  // add native controls to the results. The members are built before this body runs, so the engine
  // can already be shut down here.
  ToolSearchTest() {
    SessionManager::shared().endSession(std::nullopt, std::nullopt);
    engine->shutdown();
  }
  // The extension manager outlives the fixture, and tools left in it would turn up in the next
  // test's searches.
  ~ToolSearchTest() override { ExtensionManager::shared().setExtensions({}); }

  // The engine, not ready until a test hands it what stands in for the model.
  void useEmbedder(EmbeddingEngine::Embedder embedder) {
    // The engine's callback reads this member at the moment it is called, and calling an empty
    // std::function throws, so the member is set before load().
    embedder_ = std::move(embedder);
    engine->load();
  }

  // The defaults leave both filters off. An empty minScore lets the search choose its own minimum,
  // which depends on whether the engine is ready.
  json search(const std::string& query, std::int64_t topK = 10, std::optional<std::string> container = {},
              std::optional<std::string> toolType = {}, std::optional<float> minScore = {}) {
    return searcher.search(query, topK, container, toolType, minScore);
  }

  vexa::testing::ScopedTempHome home;
  // Kept as a member besides being handed to the backend, so that a test can add running
  // applications to it later.
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Workspace> workspaceBackend{workspace};
  // Declared before the engine whose callback reads it. Members are destroyed in reverse order, so
  // the function is still there while the engine shuts down.
  EmbeddingEngine::Embedder embedder_;
  std::unique_ptr<EmbeddingEngine> engine =
      std::make_unique<EmbeddingEngine>([this](const std::string& text) { return embedder_(text); });
  CDPBridge chrome{CDPBridge::Role::chrome(), CDPBridge::kChromePort, TabStore::shared()};
  // Comes last because it keeps references to the engine and the bridge above, and dereferences
  // the engine pointer while being built.
  ToolSearchEngine searcher{*engine, SessionManager::shared(), ExtensionManager::shared(), chrome};
};

TEST(ToolSearchWordsTest, ToolTypes) {
  // The match is not a plain search for a substring: "link" is "navigate" but "hyperlink" stays
  // itself, and "AXPopUpButton" is "select" while "AXButton" is merely lower-cased. In "fill_menu"
  // the leading verb wins over the menu.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"Button", "click"},          {"AXButton", "axbutton"},   {"textfield", "fill"},
      {"searchfield", "fill"},      {"menubutton", "select"},   {"fill_menu", "fill"},
      {"hyperlink", "hyperlink"},   {"link", "navigate"},       {"scroll_page", "scroll_page"},
      {"", "unknown"},              {std::nullopt, "unknown"},  {"Toggle_Dark", "toggle"},
      {"AXCheckBox", "toggle"},     {"navigate_home", "navigate"}, {"AXPopUpButton", "select"},
      {"click", "click"},           {"select", "select"},       {"navigate", "navigate"},
  };
  for (const auto& [source, type] : cases) {
    EXPECT_EQ(ToolSearchEngine::toolTypeOf(source), type) << source.value_or("(none)");
    // Feeding each result back in shows that the mapping can be applied twice without harm, also
    // for results that are no known type, such as "axbutton" or "unknown".
    EXPECT_EQ(ToolSearchEngine::toolTypeOf(type), type) << "a type maps to itself: " << type;
  }
}

TEST(ToolSearchWordsTest, TokensAndQueryVariants) {
  // The length limit counts characters as a reader sees them: x with a combining accent is two
  // code points but one character, so it is dropped. The accented literals are split in two
  // because a hex escape takes in every hex digit that follows, and the next letter, e, is one.
  const std::pair<std::string, Words> tokens[] = {
      {"Add to cart (2)!", {"add", "to", "cart"}},
      {"e-mail", {"mail"}},
      {"a b c", {}},
      {"Größe 42 ÜBER über", {"größe", "42", "über", "über"}},
      // Two user-perceived characters, however many code points.
      {"e\xCC\x81" "e\xCC\x81 x\xCC\x81", {"e\xCC\x81" "e\xCC\x81"}},
      {"fill_email_field", {"fill", "email", "field"}},
  };
  for (const auto& [text, words] : tokens) EXPECT_EQ(ToolSearchEngine::tokenize(text), words) << text;

  // Trigger words are found in either case and inside longer words, as "researching" shows. The
  // phrases come in a fixed order, not the query's: there "menus" stands before "filters", yet the
  // filter phrases come first. A query that equals one of the phrases is not listed twice.
  const std::pair<std::string, Words> variants[] = {
      {"Search the menu", {"Search the menu", "search input", "search box", "navigation menu"}},
      {"Filter by size", {"Filter by size", "filter dropdown", "filter checkbox"}},
      {"submit and continue to CHECKOUT", {"submit and continue to CHECKOUT", "primary action button"}},
      {"search box", {"search box", "search input"}},
      {"researching menus, filters, checkout",
       {"researching menus, filters, checkout", "search input", "search box", "filter dropdown", "filter checkbox",
        "navigation menu", "primary action button"}},
      {"open it", {"open it"}},
  };
  for (const auto& [query, expected] : variants) EXPECT_EQ(ToolSearchEngine::queryVariants(query), expected) << query;
}

TEST(ToolSearchWordsTest, OverlapVerbsAndBothFormulas) {
  // The values go by position: name, label, description, type, container id, container label,
  // enabled.
  const Candidate go{"click_go", "Go button", "Go", "click", std::nullopt, std::nullopt, true};
  // The container's id and label have no word in common, so the cases below can tell which of the
  // two a filter matched.
  const Candidate home{"navigate_home", "Home link", "Home", "navigate", "nav", "Main menu", true};
  const Candidate cart{"ext.shop.add", "ext.shop.add add Adds to the cart.", "Adds to the cart.", "add",
                       std::nullopt, "shop", true};
  // The price stands in the description and not in the label. "cheapest" shares no word with this
  // candidate, so the price bonus can be seen alone.
  const Candidate socks{"click_socks", "Socks", "Wool socks $12", "click", std::nullopt, std::nullopt, true};
  const auto words = ToolSearchEngine::tokenize;
  const std::optional<std::string> none;

  // Both "cart" entries count as hits and "basket" does not, hence 2 of 3. Counting distinct words
  // would give 1 of 2.
  EXPECT_FLOAT_EQ(ToolSearchEngine::keywordOverlap(words("cart cart basket"), cart), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(ToolSearchEngine::keywordOverlap(words("main menu"), home), 1.0f);  // the container label counts
  // A query without usable words scores 0 instead of dividing by a count of zero.
  EXPECT_FLOAT_EQ(ToolSearchEngine::keywordOverlap({}, cart), 0.0f);

  struct VerbCase {
    const char* query;
    std::optional<std::string> type;
    std::optional<std::string> container;
    const Candidate* candidate;
    float verb;
  };
  // A container filter matches part of the label in either case, as "MAIN" does in "Main menu". An
  // empty filter has to be handled apart, since an empty string is contained in every label and
  // would otherwise give 1.
  const VerbCase verbs[] = {
      {"tap the blue thing", none, none, &go, 1},
      {"click it", std::string("navigate"), none, &go, 0},  // a type filter overrides the verbs
      {"whatever", std::string("navigate"), none, &home, 1},
      {"go", none, none, &home, 1},
      {"go", none, std::string("MAIN"), &home, 1},          // type and container: still 1
      {"nothing", none, std::string("nav"), &home, 1},      // the container id counts too
      {"nothing", none, std::string(""), &home, 0},
      {"add it", none, std::string("shop"), &cart, 1},      // an extension's id is its container
      {"click", none, none, &cart, 0},                       // "add" has no row
  };
  for (const auto& c : verbs)
    EXPECT_EQ(ToolSearchEngine::verbMatch(words(c.query), c.type, c.container, *c.candidate), c.verb) << c.query;

  struct ScoreCase {
    const char* what;
    const Candidate* candidate;
    const char* query;
    std::optional<std::string> type;
    std::vector<Embedding> queryVectors;
    bool semantic;
    float minScore;
    // Empty when the candidate is expected to be dropped for scoring below minScore.
    std::optional<float> score;
  };
  // The home and socks candidates have no vector here, so their similarity part is 0 and the rest
  // of the formula shows.
  const ToolSearchEngine::ToolVectors vectors = {{"click_go", axis(0)}, {"ext.shop.add", atCosine(0.5f)}};
  // The expected values follow two sums. With words only it is 0.75 · overlap + 0.25 · verb, so
  // "go button" gives 1.0. With meaning it is 0.6 · best cosine + 0.2 · overlap + 0.1 · verb + 0.1
  // for a container label, so "add to cart" gives 0.3 + 0.2 + 0 + 0.1 = 0.6. The price bonus adds
  // 0.2 in both.
  const ScoreCase scores[] = {
      {"words only: verb alone", &go, "tap the blue thing", none, {}, false, 0.25f, 0.25f},
      {"words only: overlap and verb", &go, "go button", none, {}, false, 0.25f, 1.0f},
      {"words only: below the minimum", &home, "tap the blue thing", none, {}, false, 0.25f, std::nullopt},
      {"words only: one-letter words", &go, "a b", std::string("click"), {}, false, 0.0f, 0.25f},
      {"words only: a price alone stays below the default", &socks, "cheapest", none, {}, false, 0.25f, std::nullopt},
      {"words only: the price bonus", &socks, "cheapest", none, {}, false, 0.0f, 0.2f},
      {"meaning: the price bonus", &socks, "cheapest", none, {axis(0)}, true, 0.0f, 0.2f},
      {"meaning: the best variant counts", &go, "go button", none, {atCosine(0.2f), axis(0)}, true, 0.0f,
       0.6f + 0.2f + 0.1f},
      {"meaning: a container label adds 0.1", &cart, "add to cart", none, {axis(0)}, true, 0.0f,
       0.6f * 0.5f + 0.2f + 0.1f},
      {"meaning: negative products count 0", &go, "zzz", none, {atCosine(-0.9f)}, true, 0.0f, 0.0f},
      {"meaning: no vector for the name", &home, "home", none, {axis(0)}, true, 0.0f, 0.2f + 0.1f},
      {"meaning: no query vectors", &go, "zzz", none, {}, true, 0.0f, 0.0f},
  };
  for (const auto& c : scores) {
    auto scored = ToolSearchEngine::scoreCandidate(*c.candidate, words(c.query), c.type, none, vectors, c.queryVectors,
                                                   c.minScore, c.query, c.semantic);
    // Stops the test on a mismatch, because the comparison below reads the expected score, which
    // may be empty.
    ASSERT_EQ(scored.has_value(), c.score.has_value()) << c.what;
    if (scored) {
      EXPECT_FLOAT_EQ(scored->second, *c.score) << c.what;
    }
  }
}

TEST(ToolSearchWordsTest, CandidatesFromEachSourceAndTheFilters) {
  // A container without a label goes by its id. One without an id, or with a number as id, is left
  // out, since elements refer to containers by a text id.
  auto labels = ToolSearchEngine::containerLabels(
      json::parse(R"([{"id": "c1", "label": "Checkout form"}, {"id": "c2"}, {"label": "no id"}, {"id": 3}])"));
  EXPECT_EQ(labels, (ToolSearchEngine::ContainerLabels{{"c1", "Checkout form"}, {"c2", "c2"}}));

  // The label is put together for matching: title, words for the role, then the label of the
  // container looked up in the map. The description is for reading and shows the current value in
  // brackets.
  auto field = ToolSearchEngine::nativeCandidate(
      json::parse(R"({"tool": "fill_email", "role": "textfield", "title": "Email", "value": "a@b.c",
                      "enabled": false, "container": "c1"})"),
      labels);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->label, "Email text input field Checkout form");
  EXPECT_EQ(field->description, "Email (a@b.c)");
  EXPECT_EQ(field->toolType, "fill");
  EXPECT_EQ(field->containerLabel, "Checkout form");
  EXPECT_FALSE(field->enabled);
  // An empty "tool" is still text, so the element is accepted and its type comes from the role. An
  // "enabled" that is not a boolean counts as enabled. The unknown container keeps its id but gets
  // no label.
  auto byRole = ToolSearchEngine::nativeCandidate(
      json::parse(R"({"tool": "", "role": "CheckBox", "title": "Gift", "value": "", "enabled": "yes", "container": "c9"})"),
      labels);
  ASSERT_TRUE(byRole);
  EXPECT_EQ(byRole->toolType, "toggle");
  EXPECT_EQ(byRole->description, "Gift");
  EXPECT_EQ(byRole->containerId, "c9");
  EXPECT_EQ(byRole->containerLabel, std::nullopt);
  EXPECT_TRUE(byRole->enabled);
  EXPECT_FALSE(ToolSearchEngine::nativeCandidate(json::parse(R"({"tool": "click_x"})"), labels));
  EXPECT_FALSE(ToolSearchEngine::nativeCandidate(json::parse(R"({"tool": 1, "title": "X"})"), labels));

  ImportedTool imported{"mail", "Mail server.", "send_text", "ext.mail.send_text", "Sends. Really.", json::object()};
  auto tool = ToolSearchEngine::extensionCandidate(imported);
  EXPECT_EQ(tool.name, "ext.mail.send_text");
  // Made of the full name, the short name, the first sentence of the tool's text and the
  // extension's description; "Really." is cut off.
  EXPECT_EQ(tool.label, "ext.mail.send_text send_text Sends. Mail server.");
  EXPECT_EQ(tool.toolType, "fill");
  EXPECT_EQ(tool.containerId, std::nullopt);
  EXPECT_EQ(tool.containerLabel, "mail");

  const std::optional<std::string> none;
  struct FilterCase {
    const Candidate* candidate;
    std::optional<std::string> type;
    std::optional<std::string> container;
    bool passes;
  };
  // The rows point at the candidates above, inside their optionals for the two native ones, so
  // those must outlive the table. A filter has to lie within the container's text and not the
  // other way round: "ext.mail" contains "mail" but fails.
  const FilterCase filters[] = {
      {&*field, none, none, false},  // disabled fails whatever the filters
      {&tool, std::string("fill"), none, true},
      {&tool, std::string("click"), none, false},
      {&tool, none, std::string("MAIL"), true},
      {&tool, none, std::string("ext.mail"), false},  // the name is no container
      {&tool, none, std::string(""), true},
      {&*byRole, none, std::string("c9"), true},
      {&*byRole, none, std::string("checkout"), false},
  };
  for (const auto& c : filters)
    EXPECT_EQ(ToolSearchEngine::passesFilters(*c.candidate, c.type, c.container), c.passes)
        << c.candidate->name << " " << c.type.value_or("-") << " " << c.container.value_or("-");
}

TEST(ToolSearchWordsTest, PageCandidatesFromTheBridgesLastScan) {
  CDPBridge bridge(CDPBridge::Role::chrome(), CDPBridge::kChromePort, TabStore::shared());
  bridge.pageScans().withState([](PageScans::State& s) {
    // Each tool name leads to an element id, a type and a label. The id is what ties it to the
    // element list, where 9 does not occur.
    s.toolMap = {{"click_buy", {2, "click", "Buy"}}, {"fill_q", {1, "fill", "Search"}}, {"click_gone", {9, "click", "Gone"}}};
    // The first element has the text "1" as its id and stands before the real element 1. Had the
    // text been taken for the number, fill_q would get the label "Wrong id type".
    s.elements = {json::parse(R"({"id": "1", "label": "Wrong id type"})"),
                  json::parse(R"({"id": 1, "label": "Search", "role": "searchbox"})"),
                  json::parse(R"({"id": 2, "name": "click_buy", "label": "Buy now", "type": "button", "container": "cart"})")};
    s.containers = {json::parse(R"({"id": "cart", "label": "Your cart"})")};
  });
  // Candidates come in the order of the tool names, not of the elements. Their text is the
  // element's own label, so click_buy reads "Buy now" and not the "Buy" of the tool map.
  auto candidates = ToolSearchEngine::pageCandidates(bridge);
  ASSERT_EQ(candidates.size(), 2u);  // click_gone's element is not in the scan
  EXPECT_EQ(candidates[0].name, "click_buy");
  EXPECT_EQ(candidates[0].label, "Buy now button Your cart");
  EXPECT_EQ(candidates[0].description, "Buy now");
  EXPECT_EQ(candidates[0].toolType, "click");
  EXPECT_EQ(candidates[0].containerId, "cart");
  EXPECT_EQ(candidates[0].containerLabel, "Your cart");
  EXPECT_EQ(candidates[1].name, "fill_q");
  EXPECT_EQ(candidates[1].label, "Search");
  EXPECT_EQ(candidates[1].description, "Search");
  EXPECT_EQ(candidates[1].containerLabel, std::nullopt);
}

TEST_F(ToolSearchTest, WordOnlySearchAnswersAndHints) {
  EXPECT_EQ(search("anything"), json::parse(R"({"error": "no tools available to search"})"));

  // "alpha" and "beta" have the same text, so they tie and the order among equal scores can be
  // checked. "mail" shares words with several of the notes, which puts two extensions into one
  // ranking.
  ExtensionManager::shared().setExtensions(
      {extension("notes", "Note keeping.",
                 {{"alpha", "Alpha beta note."}, {"beta", "Alpha beta note."}, {"gamma", "Gamma only."},
                  {"off", "Unrelated."}}),
       extension("mail", "", {{"send", "Sends alpha beta gamma."}})});
  struct Case {
    const char* what;
    const char* query;
    // Kept at 64 bits up to the limiting step: 2^32 + 1 cut to 32 bits would be 1 and return one
    // tool where three are expected.
    std::int64_t topK;
    std::optional<std::string> container;
    std::optional<std::string> toolType;
    std::optional<float> minScore;
    std::vector<std::string> tools;
    bool hasMore;
    // Empty when nothing reaches the minimum, as the answer then has no "top_score".
    std::optional<std::string> topScore;
    std::optional<std::string> refineHint;
  };
  // One or two matches bring the first hint. No match brings the second when no filter was given
  // and the third when one was. Three or more matches bring none, even if top_k shows just one of
  // them.
  const std::string narrow = "If this is too narrow, remove filters or lower min_score slightly.";
  const std::string specific = "Try a more specific query or add container/tool_type filters.";
  const std::string broaden = "Try broadening the query or removing filters.";
  // Scores here are words only: "alpha beta zeta" gives 0.75 · 2/3 = 0.5 and "gamma" gives 0.75. A
  // minimum of 1.3 is out of reach, because words and verb give at most 1.0 and the price bonus
  // adds 0.2.
  const Case cases[] = {
      // 2 of 3 words: exactly 0.5, which is no weak match; ties by name.
      {"ties", "alpha beta zeta", 10, {}, {}, {}, {"ext.mail.send", "ext.notes.alpha", "ext.notes.beta"}, false,
       "0.500", {}},
      {"top_k 0 is one", "alpha beta zeta", 0, {}, {}, {}, {"ext.mail.send"}, true, "0.500", {}},
      {"top_k beyond 32 bits", "alpha beta zeta", (std::int64_t{1} << 32) + 1, {}, {}, {},
       {"ext.mail.send", "ext.notes.alpha", "ext.notes.beta"}, false, "0.500", {}},
      {"negative top_k", "alpha beta zeta", -(std::int64_t{1} << 40), {}, {}, {}, {"ext.mail.send"}, true, "0.500", {}},
      {"two kept", "gamma", 10, {}, {}, {}, {"ext.mail.send", "ext.notes.gamma"}, false, "0.750", narrow},
      {"min_score 0 keeps all", "gamma", 10, {}, {}, 0.0f,
       {"ext.mail.send", "ext.notes.gamma", "ext.notes.alpha", "ext.notes.beta", "ext.notes.off"}, false, "0.750", {}},
      {"min_score above the best", "gamma", 10, {}, {}, 1.3f, {}, false, {}, specific},
      {"blank container counts as given", "gamma", 10, std::string(" \t\n"), {}, 1.3f, {}, false, {}, broaden},
      {"tool_type counts as given", "gamma", 10, {}, std::string("button"), 1.3f, {}, false, {}, broaden},
      {"empty tool_type is none", "gamma", 10, {}, std::string(""), 1.3f, {}, false, {}, specific},
      // Nothing lies in "nowhere": the pool is every candidate, the scores as before.
      {"a filter that empties the pool", "gamma", 10, std::string("nowhere"), {}, {},
       {"ext.mail.send", "ext.notes.gamma"}, false, "0.750", narrow},
      // The container part of the verb score lifts the mail tool.
      {"container of an extension", "gamma", 10, std::string(" Mail "), {}, {}, {"ext.mail.send"}, false, "1.000",
       narrow},
  };
  for (const auto& c : cases) {
    json answer = search(c.query, c.topK, c.container, c.toolType, c.minScore);
    std::vector<std::string> tools;
    for (const auto& result : answer["results"]) tools.push_back(result["tool"]);
    EXPECT_EQ(tools, c.tools) << c.what << ": " << answer.dump();
    EXPECT_EQ(answer["query"], c.query) << c.what;
    EXPECT_EQ(answer["has_more"], c.hasMore) << c.what;
    EXPECT_EQ(answer["sources"], json::array({"extensions"})) << c.what;
    EXPECT_EQ(answer.contains("top_score") ? std::optional<std::string>(answer["top_score"]) : std::nullopt,
              c.topScore)
        << c.what;
    EXPECT_EQ(answer.contains("refine_hint") ? std::optional<std::string>(answer["refine_hint"]) : std::nullopt,
              c.refineHint)
        << c.what;
    EXPECT_FALSE(answer.contains("status")) << c.what;
    EXPECT_FALSE(answer.contains("fallback")) << c.what;
  }
  // Compared as a whole object, so a result carries the name and the description and nothing else,
  // not even its score.
  json described = search("gamma");
  EXPECT_EQ(described["results"][1], json::parse(R"({"tool": "ext.notes.gamma", "description": "Gamma only."})"));

  std::vector<std::pair<std::string, std::string>> many;
  // Starting at 100 gives the names equally many digits, so their alphabetical order, which
  // settles the ties, is also their numeric order.
  for (int i = 0; i < 25; ++i) many.emplace_back("t" + std::to_string(100 + i), "Common.");
  ExtensionManager::shared().setExtensions({extension("bulk", "", many)});
  json capped = search("common", 21);
  EXPECT_EQ(capped["results"].size(), 20u);
  EXPECT_EQ(capped["results"][0]["tool"], "ext.bulk.t100");
  EXPECT_TRUE(capped["has_more"]);
}

TEST_F(ToolSearchTest, MeaningDecidesWhenTheEngineIsReady) {
  ExtensionManager::shared().setExtensions(
      {extension("lab", "", {{"run", "Runs."}, {"halt", "Halts."}})});
  // The query's only variant points along e0; each label at a chosen angle.
  std::map<std::string, Embedding> fixed = {{"xylophone", axis(0)},
                                            {"ext.lab.run run Runs. ", atCosine(0.65f)},
                                            {"ext.lab.halt halt Halts. ", atCosine(2.0f / 3.0f)}};
  // The map is captured by copy because the fixture keeps this function after the test's locals
  // are gone. Texts must match to the last character; the labels end in a space because the
  // extension's empty description is joined on after it. An unlisted text yields no vector.
  useEmbedder([fixed](const std::string& text) -> std::optional<Embedding> {
    auto it = fixed.find(text);
    if (it == fixed.end()) return std::nullopt;
    return it->second;
  });
  // 0.6 · cosine + 0.1 for the extension's id: 0.5 and 0.49.
  json both = search("xylophone", 10, std::nullopt, std::nullopt, 0.45f);
  EXPECT_EQ(both["results"], json::parse(R"([{"tool": "ext.lab.halt", "description": "Halts."},
                                             {"tool": "ext.lab.run", "description": "Runs."}])"))
      << both.dump();
  EXPECT_EQ(both["top_score"], "0.500");
  EXPECT_FALSE(both.contains("status"));
  EXPECT_EQ(both["refine_hint"], "If this is too narrow, remove filters or lower min_score slightly.");
  // No tool is a dropdown, so the pool is every tool; the container still
  // adds its part of the verb score.
  json filtered = search("xylophone", 10, std::string("lab"), std::string("dropdown"), 0.55f);
  // The container adds 0.1 to both: 0.6 · 2/3 + 0.1 + 0.1 = 0.6 and 0.39 + 0.2 = 0.59. Without
  // that part they would be 0.5 and 0.49, below the minimum of 0.55.
  EXPECT_EQ(filtered["results"].size(), 2u) << filtered.dump();
  EXPECT_EQ(filtered["top_score"], "0.600");

  // With "halt" gone the best score is 0.49, just under the 0.50 where an answer counts as weak;
  // the 0.500 above carried no status.
  ExtensionManager::shared().setExtensions({extension("lab", "", {{"run", "Runs."}})});
  json answer = search("xylophone", 10, std::nullopt, std::nullopt, 0.45f);
  EXPECT_EQ(answer["top_score"], "0.490") << answer.dump();
  EXPECT_EQ(answer["status"], "weak_match");
  EXPECT_EQ(answer["match_hint"],
            "Top result scored 0.49 (< 0.50). The page probably doesn't contain what you asked for. Try re-phrasing, "
            "scrolling to load more, or checking `scan_file` directly.");
  // The ready engine's default minimum is 0.35; without the model, 0.25 and words alone.
  EXPECT_EQ(search("xylophone")["results"].size(), 1u);
  engine->shutdown();
  // The words of "xylophone" match nothing in the tool, so the word-only score is 0 and misses the
  // 0.25 minimum.
  EXPECT_EQ(search("xylophone")["results"], json::array());
}

TEST_F(ToolSearchTest, ConcurrentSearchesScoreAgainstTheirOwnVectors) {
  ExtensionManager::shared().setExtensions(
      {extension("alpha", "", {{"open_door", "Opens the door."}, {"close_door", "Closes the door."}}),
       extension("beta", "", {{"play_song", "Plays a song."}, {"stop_song", "Stops the song."}})});
  useEmbedder(bagOfWords);
  // Returns the top score as text with three decimals, so rounds can be compared exactly. The
  // container filter narrows the pool to one extension, which makes the two searches install
  // different tables.
  auto ask = [&](const char* query, const char* container) {
    return search(query, 10, std::string(container)).value("top_score", "none");
  };
  // Barring hash collisions, the query has four parts of 1 and the best label's counts have the
  // squares 1, 1, 1, 4, 9, 1, 1. The product is 6, the lengths are 2 and √18, and the cosine is
  // about 0.71. The score is then about 0.42 + 0.4 = 0.82.
  const std::string doorScore = ask("opens the door", "alpha");
  const std::string songScore = ask("plays a song", "beta");
  // Words, verb and container give 0.4; the rest is the similarity.
  ASSERT_GT(std::stof(doorScore), 0.6f);
  ASSERT_GT(std::stof(songScore), 0.6f);
  // Each search installs the table of its own pool; the other's must not
  // take its vectors away between installing and scoring.
  for (int round = 0; round < 30; ++round) {
    // The async policy forces a real thread for each search, and both use the one searcher. If a
    // check below returns early, the futures' destructors still wait for their threads, so the
    // locals captured by reference stay valid.
    auto door = std::async(std::launch::async, [&] { return ask("opens the door", "alpha"); });
    auto song = std::async(std::launch::async, [&] { return ask("plays a song", "beta"); });
    ASSERT_EQ(door.get(), doorScore) << "round " << round;
    ASSERT_EQ(song.get(), songScore) << "round " << round;
  }
}

TEST_F(ToolSearchTest, NativeElementsFromTheAttachedApplicationsScan) {
  platform::ScopedBackend<platform::Accessibility> accessibility(
      platform::fake::FakeAccessibility::fromFixture(vexa::testing::sourceDir() + "/assist/testdata/shop_window.json"));
  workspace->addRunning({707, "Shop", "org.example.Shop", platform::ActivationPolicy::regular, {}});
  auto& session = SessionManager::shared();
  // Attaches by the same identifier the workspace entry above was given, so the two must be
  // changed together.
  session.startSession(std::nullopt, "org.example.Shop", false);
  ExtensionManager::shared().setExtensions({extension("cart", "", {{"wishlist", "Saves for later."}})});

  // A minimum of 0 keeps even tools that match nothing, so the disabled button can be absent only
  // because it was filtered out, not because it scored low.
  json answer = search("add to cart", 10, std::nullopt, std::nullopt, 0.0f);
  EXPECT_EQ(answer["sources"], json::array({"native", "extensions"})) << answer.dump();
  std::vector<std::string> tools;
  for (const auto& result : answer["results"]) tools.push_back(result["tool"]);
  // Checked before the first result is read below.
  ASSERT_GE(tools.size(), 2u) << answer.dump();
  EXPECT_EQ(answer["results"][0]["description"], "Add to cart");
  for (const auto& result : answer["results"]) EXPECT_NE(result["description"], "Pay now");  // disabled

  // The type filter is given in everyday words and still finds the field. Its description carries
  // the value it holds, "socks", in brackets.
  json field = search("search products", 1, std::nullopt, std::string("text field"));
  EXPECT_EQ(field["results"][0]["description"], "Search products (socks)") << field.dump();
  // A filter nothing passes still never lets the disabled button through.
  json pay = search("pay now", 10, std::string("nowhere"), std::nullopt, 0.0f);
  // When no candidate passes the filters, the pool falls back to the enabled candidates, not to
  // the full list.
  for (const auto& result : pay["results"]) EXPECT_NE(result["description"], "Pay now") << pay.dump();
  // The shared manager would otherwise keep its session after the fake accessibility backend is
  // gone. A failed ASSERT above skips this line, and the next fixture's constructor then ends the
  // session.
  session.endSession(std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace vexa
