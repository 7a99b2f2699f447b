/*
 * Checks the filter's whole answers, its small parts, the ranking and the scopes, without a real
 * model. An engine built over markedEmbedding takes each tool's similarity from a number in its
 * text, so the expected scores can be worked out by hand. Tests of whole answers let the filter
 * cache the labels itself; tests that call rankIntent fill the tool table first and give the
 * page's elements separately. The class tests also set the classifier's predictions for the tools
 * and queryClasses for the request. Scores that a cut-off would hide are read from the log.
 */
#include "filter/response_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "base/log_capture.h"
#include "base/text.h"

namespace vexa::ResponseFilter {
namespace {

// A text carrying "~s" embeds at similarity s to every text without one,
// so a test sets each tool's similarity to the request through its label.
std::optional<Embedding> markedEmbedding(const std::string& text) {
  Embedding vector(EmbeddingEngine::dims, 0.0f);
  auto at = text.find('~');
  // Requests carry no mark and so lie on the first axis with s = 1.
  float s = at == std::string::npos ? 1.0f : std::stof(text.substr(at + 1));
  vector[0] = s;
  // The second component brings the vector to length 1, so its product with an unmarked text is
  // exactly s: "~0.6" gives (0.6, 0.8). The mark must lie between -1 and 1, or the root has no
  // real value.
  vector[1] = std::sqrt(1.0f - s * s);
  return vector;
}

// Holds the engine, the classifier and the request's classes for one test. The filters it makes
// keep pointers to these members, so they may be used only within the test.
class FilterTest : public ::testing::Test {
 protected:
  // No exemplar centre is set, so requests in these tests are not pulled toward a catalogue.
  Filter makeFilter() {
    Services services;
    services.engine = engine.get();
    services.classifier = &classifier;
    // Captures the fixture and not the list, so a test may change queryClasses between rankings,
    // even for a filter that already exists.
    services.queryIntent = [this](std::string_view, int64_t) { return queryClasses; };
    return Filter(services);
  }

  // Page tools whose similarity to any request is in their signature.
  static json webTools(const std::vector<float>& similarities, const std::string& prefix = "click_item_") {
    // Each signature ends in the similarity with six decimals, as in "Item 0 ~0.900000". The index
    // is also the page order and the vexa_id.
    json tools = json::array();
    for (size_t i = 0; i < similarities.size(); ++i)
      tools.push_back({{"name", prefix + std::to_string(i)},
                       {"signature", "Item " + std::to_string(i) + " ~" + std::to_string(similarities[i])},
                       {"vexa_id", std::to_string(i)}});
    return tools;
  }

  // Fills the tool table straight from (name, text) pairs.
  void cache(const std::vector<EmbeddingEngine::NamedText>& tools) { engine->cacheToolEmbeddings(tools); }

  // Ready over the marked vectors; shutdown() and load() take it away and back.
  std::unique_ptr<EmbeddingEngine> engine = std::make_unique<EmbeddingEngine>(markedEmbedding);
  DOMClassifierHost classifier;
  std::vector<DOMClassifierHost::Prediction> queryClasses;
};

// Written out here instead of taken from the filter, so that a key dropped from the filter's own
// list makes a test fail.
const std::vector<std::string> kDiagnostics = {"class_candidates", "class_landmarks", "containers",
                                               "landmarks",        "ui_libraries",    "library_playbook",
                                               "detected_widgets", "page_fingerprint"};

// Adds all eight keys, so an answer equal to the bare response proves that each of them was
// removed.
json withDiagnostics(json response) {
  for (const auto& key : kDiagnostics) response[key] = {{"kept", false}};
  return response;
}

// ---- the filter's answer ----

TEST_F(FilterTest, PassesThroughWithoutEngineOrElements) {
  // Large enough to show that the filter passes the list on untouched, without shortening it.
  json many = webTools(std::vector<float>(300, 0.9f));
  json elements = json::array({{{"tool", "click_ok"}, {"title", "OK ~0.9"}}});
  struct Case {
    const char* name;
    bool ready;
    json response;
  };
  // The case of empty tools beside elements shows that the native elements are not tried once
  // "tools" is an array of objects, even an empty one. In the case of tools that are no objects
  // they are tried, but there are none.
  const Case cases[] = {
      {"engine not ready, nothing asked, 300 tools", false,
       {{"tools", many}, {"url", "https://a.test/x"}, {"extra", 1}}},
      {"empty tools beside elements", true, {{"tools", json::array()}, {"interactive_elements", elements}}},
      {"no element list", true, {{"url", "https://a.test/"}, {"title", "T"}}},
      {"empty elements", true, {{"interactive_elements", json::array()}}},
      {"tools not objects, no elements", true, {{"tools", json::array({1, 2})}}},
      {"an error answer", true, {{"error", "no active session. Call session_start first."}}},
  };
  for (const Case& c : cases) {
    if (!c.ready) engine->shutdown();
    // The case without the engine must ask for nothing: with a query the filter would rank by
    // words and add suggestions.
    auto query = c.ready ? std::optional<std::string>("buy") : std::nullopt;
    json out = makeFilter().filterScanResponse(withDiagnostics(c.response), query);
    EXPECT_EQ(out, c.response) << c.name;
    EXPECT_FALSE(out.contains("suggestions")) << c.name;
    // Brings the engine back for the next case, whichever way this one ran.
    engine->load();
  }
}

TEST_F(FilterTest, WithoutTheEngineWordsPickAtMostThree) {
  engine->shutdown();
  json tools = json::array();
  // These give the word ranking a crowd to choose from; "item 17" also starts the names of items
  // 170 to 179, which tests the order among partial matches.
  for (int i = 0; i < 200; ++i) tools.push_back({{"name", "click_item_" + std::to_string(i)}, {"label", "Item " + std::to_string(i)}});
  for (const auto& [name, label] : std::vector<std::pair<const char*, const char*>>{
           {"click_check_availability", "Check availability"}, {"click_submit_order", "Submit order"},
           {"fill_full_name", "Full name"}, {"fill_order_notes", "Order notes"}, {"click_gift_wrap", "Gift wrap"}})
    tools.push_back({{"name", name}, {"label", label}, {"vexa_id", name}});
  json page = withDiagnostics({{"tools", tools}, {"url", "https://shop.test/order"}, {"title", "Order"}});
  struct Case {
    const char* element;
    const char* purpose;
    std::vector<std::string> labels;
  };
  // The labels are listed in the order in which they must be suggested, and an empty list means
  // that no element may be guessed.
  const Case cases[] = {
      {"button", "check the availability", {"Check availability"}},
      {"button", "orders", {}},                                // no word of a button starts "orders"
      {"button", "order", {"Submit order"}},                   // the kind's pool first
      {"input", "order", {"Order notes"}},
      {"checkbox", "gift wrap", {"Gift wrap"}},                // no such kind: any element
      {"link", "item 17", {"Item 17", "Item 170", "Item 171"}},  // whole words before prefixes, then the shorter
      {"button", "zebra crossing", {}},
  };
  for (const Case& c : cases) {
    // The bare element kind goes in as the query and this full phrase as the context, so the words
    // must come from the purpose alone: "web", the kind and the page's name must not count.
    std::string context = std::string("web ") + c.element + " \u2014 " + c.purpose + " \u2014 on page 'Order'";
    json out = makeFilter().filterScanResponseWithContext(page, c.element, context);
    std::vector<std::string> labels;
    for (const json& suggestion : out["suggestions"]) labels.push_back(suggestion["label"]);
    EXPECT_EQ(labels, c.labels) << c.purpose << ": " << out.dump();
    EXPECT_FALSE(out.contains("tools")) << c.purpose;
    EXPECT_EQ(out["url"], "https://shop.test/order");
    EXPECT_EQ(out["matched_intent"], context);
    EXPECT_NE(out["hint"].get<std::string>().find("ranking by meaning needs the embedding model"), std::string::npos);
    // Both sides are truth values: the sentence about no shared word must appear exactly when
    // nothing was suggested.
    EXPECT_EQ(out["hint"].get<std::string>().find("No element shares a word") != std::string::npos, labels.empty())
        << c.purpose;
  }
  json first = makeFilter().filterScanResponseWithContext(page, "button", "web button \u2014 check availability")["suggestions"][0];
  // Both words of the purpose are in the label, a share of 2 of 2, hence "1.000". The comparison
  // is of the whole object, so a further key would fail it too.
  EXPECT_EQ(first, json({{"label", "Check availability"}, {"tool", "click_check_availability"},
                         {"vexa_id", "click_check_availability"}, {"score", "1.000"}}));
  engine->load();
}

TEST_F(FilterTest, AnswersAtMostThreeSuggestionsNoNodeTwice) {
  struct Case {
    const char* name;
    json nodeIds;  // of the four best tools, best first
    std::vector<std::string> tools;
  };
  // In the first case the ranking keeps n1, n1 and n2; the second n1 is dropped and n3 does not
  // move up, so two suggestions are left. Empty ids and ids that are no text do not identify a
  // node, so those elements all stay.
  const Case cases[] = {
      {"same node id", {"n1", "n1", "n2", "n3"}, {"click_item_0", "click_item_2"}},
      {"empty ids never merged", {"", "", "", "n3"}, {"click_item_0", "click_item_1", "click_item_2"}},
      {"ids that are no text", {7, 7, nullptr, "n3"}, {"click_item_0", "click_item_1", "click_item_2"}},
  };
  for (const Case& c : cases) {
    // Four tools would clear the cut-off and the limit is three, so the fourth shows whether a
    // dropped repeat is replaced. The fifth lies far below.
    json tools = webTools({0.95f, 0.94f, 0.93f, 0.92f, 0.1f});
    // Overwrites the ids of the first four only; the last tool has none.
    for (size_t i = 0; i < 4; ++i) tools[i]["ax_node_id"] = c.nodeIds[i];
    json out = makeFilter().filterScanResponse({{"tools", tools}, {"url", "https://shop.test/"}}, "pick the item");
    std::vector<std::string> names;
    for (const json& s : out["suggestions"]) names.push_back(s["tool"]);
    EXPECT_EQ(names, c.tools) << c.name;
    EXPECT_EQ(out["suggestions"][0]["score"], "0.950") << c.name;
    EXPECT_EQ(out["matched_intent"], "pick the item");
    EXPECT_FALSE(out.contains("tools"));
    EXPECT_FALSE(out.contains("hint")) << "a small pool with suggestions: " << out.dump();
  }
}

TEST_F(FilterTest, NativeElementsRankByTheirToolName) {
  // Native elements have no "name" or "label", so the suggestion must take its tool from "tool"
  // and its label from "title". The titles also carry the similarities.
  json elements = json::array({{{"tool", "click_ok"}, {"title", "Confirm the order ~0.91"}, {"role", "button"}},
                               {{"tool", "click_no"}, {"title", "No ~0.2"}, {"role", "button"}}});
  json out = makeFilter().filterScanResponse(
      {{"interactive_elements", elements}, {"app", "Editor"}, {"bundle_id", "org.editor"}, {"window_title", "W"},
       {"containers", json::array()}},
      std::string("confirm"));
  // Compares the complete answer, which also shows that the role and the containers do not get
  // through and that a small pool with a suggestion brings no hint.
  EXPECT_EQ(out, json::parse(R"({"app":"Editor","bundle_id":"org.editor","window_title":"W",
    "matched_intent":"confirm","suggestions":[{"label":"Confirm the order ~0.91","tool":"click_ok","score":"0.910"}]})"));
}

TEST_F(FilterTest, HintsSayWhyNothingIsConfident) {
  // The full texts are repeated here because the agent reads them as instructions; a change in
  // wording has to be made in both places.
  const std::string floorSmall =
      "No tool cleared the confidence floor \u2014 5 tools. Page may be under-hydrated, or the element class may "
      "not apply here. If the target is visible on screen, try `web vision_click { search_phrase: \"<visible "
      "label>\" }` (or add `dry_run: true` to discover its vexa_id without clicking). Otherwise wait and re-scan, "
      "try a different `element`, or `search_available_tools { query }`.";
  // Takes the two parts that vary: the description of the pool and the phrase to search the page's
  // content for.
  auto floorLarge = [](const std::string& pool, const std::string& phrase) {
    return "No tool cleared the confidence floor in a pool of " + pool +
           ". If the target is visible on screen, the fastest recovery is `web vision_click { search_phrase: "
           "\"<visible label>\" }` \u2014 matches OCR text to a DOM element regardless of element-prefix or "
           "embedding-label mismatch (use `dry_run: true` to discover vexa_id without clicking, e.g. for an "
           "input you want to fill). Otherwise try a shorter 2-3 word purpose, a different `element`, or "
           "`search_available_tools { query }`. If this page is content-heavy (search results, articles, product "
           "grid), call `web { action: \"content\", search_phrase: \"" +
           phrase +
           "\" }` for ranked paragraphs \u2014 then use the top paragraph's product/item name as `near_text` on "
           "`vision_click`.";
  };
  const std::string doubtful =
      "No tool cleared the confident-match threshold (top 0.810 in a pool of 150 tools). Suggestions below may "
      "still be right \u2014 sanity-check them. If the visible label is unambiguous, `web vision_click { "
      "search_phrase: \"<label>\" }` is often a higher-precision route. If this page is content-heavy (search "
      "results, articles, product grid), call `web { action: \"content\", search_phrase: \"add to cart\" }` for "
      "ranked paragraphs \u2014 then use the top paragraph's product/item name as `near_text` on `vision_click`.";

  // 12 buttons among 340 tools, none near the request.
  json mixed = webTools(std::vector<float>(12, 0.1f), "click_item_");
  // 12 click tools and 328 fill tools make the 340. Asking for "button" narrows the pool to the
  // 12, which is still at least 10 and so gets the longer text.
  for (const json& tool : webTools(std::vector<float>(328, 0.1f), "fill_field_")) mixed.push_back(tool);
  std::vector<float> oneDoubtful(150, 0.1f);
  // Clears the ranking's cut-off for 150 candidates but not the 0.85 for a confident match, and
  // the pool is over 100: the one combination that gives the doubtful hint.
  oneDoubtful[0] = 0.81f;
  std::vector<float> oneSure(500, 0.1f);
  // Below 0.85 as a number, but the filter judges the rounded text "0.850", so no hint may appear
  // despite the pool of 500.
  oneSure[0] = 0.8496f;

  struct Case {
    const char* name;
    json tools;
    std::string query;
    std::optional<std::string> hint;
  };
  // The query " \t " is only blanks, so nothing is ranked and the suggestions are empty whatever
  // the similarities are. The doubtful pair differs only in the pool: 150 tools bring the hint, 2
  // do not.
  const Case cases[] = {
      {"nothing asked, small pool", webTools(std::vector<float>(5, 0.1f)), " \t ", floorSmall},
      {"nothing asked, 40 tools", webTools(std::vector<float>(40, 0.1f)), "", floorLarge("40 tools", "")},
      {"nothing found for a phrase", webTools(std::vector<float>(40, 0.1f)), "add to cart",
       floorLarge("40 tools", "add to cart")},
      {"a class of 12 in 340", mixed, "button", floorLarge("12 tools of this class (340 total)", "button")},
      {"doubtful in a large pool", webTools(oneDoubtful), "add to cart", doubtful},
      {"doubtful in a small pool", webTools(std::vector<float>{0.81f, 0.1f}), "add to cart", std::nullopt},
      {"0.8496 reads back confident", webTools(oneSure), "add to cart", std::nullopt},
  };
  for (const Case& c : cases) {
    // The same text becomes the context, which is why the hints quote the query as the phrase to
    // search for.
    json out = makeFilter().filterScanResponse({{"tools", c.tools}}, c.query);
    ASSERT_TRUE(out["suggestions"].is_array()) << c.name;
    // Blanks alone do not count as asking, so no intent may be reported for them.
    EXPECT_EQ(out.contains("matched_intent"), !base::trimmedUnicodeBlanks(c.query).empty()) << c.name;
    if (c.hint)
      EXPECT_EQ(out.value("hint", ""), *c.hint) << c.name;
    else
      EXPECT_FALSE(out.contains("hint")) << c.name << ": " << out.dump();
  }
  json sure = makeFilter().filterScanResponse({{"tools", webTools(oneSure)}}, std::string("add to cart"));
  EXPECT_EQ(sure["suggestions"][0]["score"], "0.850");
}

TEST_F(FilterTest, ContextPhraseIsTheMatchedIntent) {
  // The blanks in front and the tab at the end must be gone from the matched intent, while the
  // rest, page included, stays word for word.
  const std::string context = "  web button \u2014 Add to cart \u2014 on page 'Shop' (127.0.0.1)\t";
  json tools = webTools(std::vector<float>(40, 0.1f));
  tools[3]["can"] = json::array({"click", "hover"});
  // Lifts this one tool over the cut-off; the other 39 stay at 0.1, so exactly one suggestion is
  // expected.
  tools[3]["signature"] = "Item 3 ~0.93";
  json out = makeFilter().filterScanResponseWithContext({{"tools", tools}, {"title", "Shop"}}, "button", context);
  EXPECT_EQ(out["matched_intent"], "web button \u2014 Add to cart \u2014 on page 'Shop' (127.0.0.1)");
  EXPECT_EQ(out["title"], "Shop");
  ASSERT_EQ(out["suggestions"].size(), 1u) << out.dump();
  // The request stands for a click, so "hover" is cut from the actions the tool offers.
  EXPECT_EQ(out["suggestions"][0]["can"], json::array({"click"}));
  EXPECT_EQ(contentSearchPhrase(context), "Add to cart");
}

TEST_F(FilterTest, RecipeOnlyForTwoOrMoreFields) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    bool recipe;
  };
  // A recipe needs at least two suggestions and each of them a tool starting with "fill_", so one
  // button among them is enough to leave it out.
  const Case cases[] = {
      {"two fields", {"fill_name", "fill_email"}, true},
      {"a field and a button", {"fill_name", "click_send"}, false},
      {"one field", {"fill_name"}, false},
  };
  for (const Case& c : cases) {
    json tools = json::array();
    // The marks become ~0.90 and ~0.91, so every tool is suggested and only the names and their
    // number decide on the recipe.
    for (size_t i = 0; i < c.names.size(); ++i)
      tools.push_back({{"name", c.names[i]}, {"signature", c.names[i] + " ~0.9" + std::to_string(i)},
                       {"vexa_id", "v" + std::to_string(i)}});
    json out = makeFilter().filterScanResponse({{"tools", tools}}, std::string("your details"));
    EXPECT_EQ(out["suggestions"].size(), c.names.size()) << c.name;
    EXPECT_EQ(out.contains("recipe"), c.recipe) << c.name << ": " << out.dump();
  }
}

TEST_F(FilterTest, TracesEveryStep) {
  testing::LogCapture log;
  json tools = webTools({0.9f, 0.2f, 0.1f});
  makeFilter().filterScanResponse({{"tools", tools}}, std::string("button"));
  std::string text = log.text();
  // Each label is the signature alone: "Item 0 ~0.900000" has 16 characters, and three of them
  // make 48.
  EXPECT_NE(text.find("[filter-trace] elements=3 labels=3 totalLabelChars=48 maxLabelChars=16"), std::string::npos)
      << text;
  // The word "button" is in none of the tools' texts, so the word scope falls back to the prefix
  // scope and both show 3.
  EXPECT_NE(text.find("[filter-trace] prefixAllowed=3 lexicalAllow=3"), std::string::npos) << text;
  EXPECT_NE(text.find("[filter-trace] query embed ms="), std::string::npos);
  EXPECT_NE(text.find("[filter-trace] rankIntent total ms="), std::string::npos);
  EXPECT_NE(text.find("[filter-trace] filterScanResponseCore total ms="), std::string::npos);
}

TEST(ResponseFilterParts, CompactSuggestion) {
  struct Case {
    const char* element;
    std::optional<std::string> verb;
    const char* suggestion;
  };
  // The first three rows use the same element: the verb it offers is kept alone, a verb it lacks
  // removes the list, and no verb keeps the list whole. The last row shows label before title and
  // name before tool, a number kept as a number and an unknown key left out.
  const Case cases[] = {
      {R"({"can":["click","hover"],"name":"click_a"})", "click", R"({"can":["click"],"tool":"click_a"})"},
      {R"({"can":["click","hover"],"name":"click_a"})", "type", R"({"tool":"click_a"})"},
      {R"({"can":["click","hover"],"name":"click_a"})", std::nullopt, R"({"can":["click","hover"],"tool":"click_a"})"},
      {R"({"can":["click",3]})", std::nullopt, R"({})"},
      {R"({"title":"T","tool":"click_t"})", std::nullopt, R"({"label":"T","tool":"click_t"})"},
      {R"({"label":"L","title":"T","name":"n","tool":"t","value":5,"vexa_id":"v","ax_node_id":"9","x":1})",
       std::nullopt, R"({"label":"L","tool":"n","value":5,"vexa_id":"v","ax_node_id":"9"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compactSuggestion(json::parse(c.element), c.verb), json::parse(c.suggestion)) << c.element;
}

TEST(ResponseFilterParts, IntentVerbAndPurpose) {
  struct Case {
    const char* query;
    const char* phrase;
    std::optional<std::string> verb;
  };
  // The purpose decides over the kind, so "turn on alerts" makes a link a "toggle", and the page
  // title "Enter here" must be cut off before any verb is looked for. An image has no verb of its
  // own and "nothing to do" names none.
  const Case cases[] = {
      {"button", "web button \u2014 add to cart \u2014 on page 'Shop' (x)", "click"},
      {"add to cart button", "", "click"},
      {"date picker", "", "select"},
      {"input", "web input \u2014 search for shoes", "type"},
      {"link", "web link \u2014 turn on alerts \u2014 on page 'Enter here'", "toggle"},
      {"image", "nothing to do", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(intentVerb(c.query, c.phrase), c.verb) << c.query << " / " << c.phrase;
  EXPECT_EQ(purposeCut("web link \u2014 open the pricing page \u2014 on page 'Plans'"), "open the pricing page");
  EXPECT_EQ(purposeCut("open the pricing page"), "open the pricing page");
}

// ---- the ranking ----

// The winner's score in the "class-probe" line, whatever the cut-off: a
// lone candidate at similarity 1 shows the product of its factors.
struct Probe {
  std::string purpose;
  json tool;
  std::string url;
  // Compared as the logged text, so the three decimals count.
  std::string score;
};

TEST_F(FilterTest, FactorsOfALoneCandidate) {
  // A single class keeps the class gate shut, since the gate needs three predictions; the scores
  // below then come from the other factors alone.
  queryClasses = {{"other", 0.3f}};
  // Most rows come beside a near twin in which the factor must not apply, so 1.000 is as much a
  // result as the others. "Sign up" drops to 0.650 for a request to sign in, but not when the
  // request mentions signing up too. A navigate tool drops to 0.800 when the address already holds
  // all the words of its label; with only "running" in the address, "Trail running" keeps 1.000,
  // as does a click tool. "FOOTER" shows that container words match in any case.
  const Probe probes[] = {
      {"sign in to my account", {{"name", "click_signup"}, {"label", "Sign up"}}, "", "0.650"},
      {"sign up or sign in", {{"name", "click_signup"}, {"label", "Sign up"}}, "", "1.000"},
      {"open the company information page", {{"name", "navigate_about"}, {"label", "About us"}}, "", "0.750"},
      {"read about the company history", {{"name", "navigate_about"}, {"label", "About us"}}, "", "1.000"},
      {"buy it", {{"name", "click_go"}, {"label", "Go"}}, "", "0.880"},
      {"click the green thing", {{"name", "click_g"}, {"label", "Green thing widget"}, {"can", {"click"}}}, "",
       "1.050"},
      {"click the green thing", {{"name", "click_g"}, {"label", "Green thing widget"}, {"can", {"type"}}}, "",
       "0.800"},
      {"click the green thing", {{"name", "click_g"}, {"label", "Green thing widget"}, {"can", {"type", 1}}}, "",
       "1.000"},
      {"find red trail running shoes now", {{"name", "navigate_shoes"}, {"label", "Red trail running shoes"}},
       "https://shop.test/c/running-shoes?q=red+trail&page=2", "0.800"},
      {"find red trail running shoes now", {{"name", "click_shoes"}, {"label", "Red trail running shoes"}},
       "https://shop.test/c/running-shoes?q=red+trail", "1.000"},
      {"find trail running shoes for me", {{"name", "navigate_trail"}, {"label", "Trail running"}},
       "https://shop.test/c/trail-running/", "0.800"},
      {"find trail running shoes for me", {{"name", "navigate_trail"}, {"label", "Trail running"}},
       "https://shop.test/c/running", "1.000"},
      {"pay for the whole order", {{"name", "click_pay"}, {"label", "Pay the order"}, {"signature", "Checkout form"}},
       "", "1.100"},
      {"pay for the whole order", {{"name", "click_pay"}, {"label", "Pay the order"}, {"signature", "site FOOTER"}},
       "", "0.850"},
  };
  for (const Probe& p : probes) {
    testing::LogCapture log;
    std::string name = p.tool["name"];
    // The text has no mark, so the tool's similarity is 1 and the logged score is the bare product
    // of its factors.
    cache({{name, "any"}});
    // The result is ignored: a score such as 0.650 may be cut off, but the winner is logged all
    // the same.
    makeFilter().rankIntent("", p.purpose, json::array({p.tool}), true, 3, std::nullopt, p.url);
    std::smatch found;
    std::string text = log.text();
    ASSERT_TRUE(std::regex_search(text, found, std::regex("winner='" + name + "' score=(\\S+)"))) << text;
    EXPECT_EQ(found[1], p.score) << p.purpose << " / " << p.tool.dump();
  }
}

TEST_F(FilterTest, QueryIsPulledTowardTheCatalogueExemplars) {
  // The request embeds along the first axis, the exemplars' centre along the
  // second: the pulled query meets a tool on the first axis at 0.7 / |(0.7, 0.3)|.
  cache({{"click_a", "a ~1.0"}});
  json tools = json::array({{{"name", "click_a"}}});
  std::vector<std::string> keys;
  // Built in place so that the services stay local. The filter keeps the function, which writes to
  // keys, so keys is declared first and outlives the filter.
  Filter filter = [&] {
    Services services;
    services.engine = engine.get();
    services.exemplarCenter = [&](const std::string& key, const Embedding& query) -> std::optional<Embedding> {
      keys.push_back(key);
      // The centre is asked for with the request's own vector, before any pull.
      EXPECT_FLOAT_EQ(query[0], 1.0f);
      Embedding centre(EmbeddingEngine::dims, 0.0f);
      // Marked vectors use only components 0 and 1, so a centre on component 2 has nothing in
      // common with the tool, and whatever the tool loses in score comes from the pull alone.
      centre[2] = 1.0f;
      return centre;
    };
    return Filter(services);
  }();
  testing::LogCapture log;
  auto ranked = filter.rankIntent("x", "Buy the red one", tools, true, 3, std::nullopt, "");
  ASSERT_EQ(ranked.size(), 1u);
  // The pulled query is (0.7, 0, 0.3) with length √0.58, about 0.762, which has to be scaled back
  // to 1: 0.7 / 0.762 is about 0.919.
  EXPECT_NEAR(ranked[0].second, 0.7f / std::sqrt(0.58f), 1e-5);
  // The catalogue is asked once, with the request as written: its capitals are kept.
  EXPECT_EQ(keys, std::vector<std::string>{"Buy the red one"});
  EXPECT_NE(log.text().find("[filter-trace] VexaCatalog.exemplarCenter ms="), std::string::npos);
}

TEST_F(FilterTest, CutOffFollowsTheNumberOfCandidates) {
  struct Case {
    size_t n;
    float score;
    bool kept;
  };
  // Each pair lies just below and exactly at the cut-off, so a score equal to it must be kept. The
  // cut-off is not steady: 0.70 for 3 candidates, 0.80 for 4, then down again to 0.75 for 500 and
  // 0.70 for 5000.
  const Case cases[] = {{3, 0.69f, false}, {3, 0.70f, true},   {4, 0.79f, false},  {4, 0.80f, true},
                        {500, 0.749f, false}, {500, 0.75f, true}, {5000, 0.699f, false}, {5000, 0.70f, true}};
  for (const Case& c : cases) {
    std::vector<EmbeddingEngine::NamedText> table{{"click_best", "best ~" + std::to_string(c.score)}};
    // Only the best tool is on the page. The others exist just in the tool table, which is enough
    // for them to count as candidates.
    json tools = json::array({{{"name", "click_best"}}});
    // Starts at 1 because the best tool is already in the table, so the table holds exactly n.
    for (size_t i = 1; i < c.n; ++i) table.emplace_back("click_" + std::to_string(i), "other " + std::to_string(i) + " ~0.1");
    cache(table);
    auto ranked = makeFilter().rankIntent("x", "", tools, true, 3, std::nullopt, "");
    EXPECT_EQ(ranked.size(), c.kept ? 1u : 0u) << c.n << " at " << c.score;
  }
  EXPECT_FLOAT_EQ(scoreCutoff(500), 0.75f);
}

TEST_F(FilterTest, LimitAndScopeAndNamesOfEarlierPages) {
  json tools = webTools({0.95f, 0.94f, 0.93f});
  // The table keeps names from earlier pages. "click_gone" is not on this page but has the highest
  // similarity, so it takes the first place in every ranking without a scope.
  cache({{"click_item_0", "~0.95"}, {"click_item_1", "~0.94"}, {"click_item_2", "~0.93"}, {"click_gone", "~0.99"}});
  Filter filter = makeFilter();
  // Limits of 0 and below count as 1.
  for (int limit : {0, -1}) EXPECT_EQ(filter.rankIntent("x", "", tools, true, limit, std::nullopt, "").size(), 0u)
      << "the earlier page's name takes the one place, then is dropped";
  auto three = filter.rankIntent("x", "", tools, true, 3, std::nullopt, "");
  // The limit of 3 goes to click_gone, item 0 and item 1. The first is dropped when names are
  // matched to elements, and item 2 does not move up.
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0].first["name"], "click_item_0");
  EXPECT_EQ(three[1].first["name"], "click_item_1");
  // A scope is applied before the places are given out: neither click_gone nor item 0 takes the
  // one place, so item 1 gets it.
  NameSet scope{"click_item_1", "click_item_2"};
  auto scoped = filter.rankIntent("x", "", tools, true, 0, scope, "");
  ASSERT_EQ(scoped.size(), 1u);
  EXPECT_EQ(scoped[0].first["name"], "click_item_1");
  // An empty scope lets nothing through, unlike an absent one, which lets everything through.
  EXPECT_TRUE(filter.rankIntent("x", "", tools, true, 3, NameSet{}, "").empty());
}

TEST_F(FilterTest, SharedContainersNeutraliseTheirFactor) {
  // Five at similarity 0.9: the boosted or penalised ones either stand out
  // or, when they are 40 % of the candidates, count as ordinary.
  struct Case {
    const char* name;
    std::vector<std::string> signatures;
    float first;
  };
  // A boost multiplies by 1.1, so 0.9 becomes 0.99; two of five carrying one cancel it and 0.9
  // stays. A penalty multiplies by 0.85 and gives 0.765, which falls below the cut-off for five
  // candidates. The best score is 0.9 in both penalty cases, so those are told apart by the number
  // of results.
  const Case cases[] = {
      {"one boost in five", {"checkout form", "", "", "", ""}, 0.99f},
      {"two boosts in five", {"checkout form", "search box", "", "", ""}, 0.9f},
      {"one penalty in five", {"", "", "", "", "promo banner"}, 0.9f},
      {"two penalties in five", {"", "", "", "footer", "cookie"}, 0.9f},
  };
  for (const Case& c : cases) {
    json tools = json::array();
    std::vector<EmbeddingEngine::NamedText> table;
    for (size_t i = 0; i < c.signatures.size(); ++i) {
      std::string name = "click_" + std::to_string(i);
      // The container word stands only in the page element's signature, while the similarity
      // stands in the table's text, so the two can be set independently.
      tools.push_back({{"name", name}, {"signature", c.signatures[i]}, {"label", "Thing number " + name}});
      table.emplace_back(name, name + " ~0.9");
    }
    cache(table);
    // The limit is five so that it cannot hide how many tools cleared the cut-off.
    auto ranked = makeFilter().rankIntent("x", "pick the thing number one", tools, true, 5, std::nullopt, "");
    ASSERT_FALSE(ranked.empty()) << c.name;
    EXPECT_FLOAT_EQ(ranked[0].second, c.first) << c.name;
    if (std::string(c.name).find("penalt") != std::string::npos) {
      // One penalised tool is cut and leaves four; when two share the penalty it is waived and all
      // five stay.
      EXPECT_EQ(ranked.size(), std::string(c.name).starts_with("two") ? 5u : 4u) << c.name;
    }
  }
}

TEST_F(FilterTest, ClassGateAndBoost) {
  // The gate opens on three predictions, a first one sure enough and well ahead of the third: 0.9
  // against 0.3 here. The cases below break one of these conditions at a time.
  const std::vector<DOMClassifierHost::Prediction> open = {{"cart_action", 0.9f}, {"search", 0.5f}, {"other", 0.3f}};
  struct Case {
    const char* name;
    std::vector<DOMClassifierHost::Prediction> classes;
    // The number of entries is also the number of candidates, which decides the share of tools in
    // the class.
    std::vector<float> similarities;  // click_0 carries the class
    std::vector<std::string> classed;
    float first;
  };
  // The boost multiplies by 1.25, so 0.8 becomes 1.0, and any case in which it must not apply
  // keeps 0.8. In the case below the top, 0.74 is 0.06 under the best and stays unboosted; with
  // the boost it would reach 0.925 and win. Two of five tools sharing the class cancel the boost,
  // one of five does not.
  const Case cases[] = {
      {"gate open", open, {0.8f, 0.5f, 0.5f, 0.5f}, {"click_0"}, 1.0f},
      {"two predictions only", {{"cart_action", 0.9f}, {"search", 0.5f}}, {0.8f, 0.5f, 0.5f, 0.5f}, {"click_0"}, 0.8f},
      {"first at 0.84", {{"cart_action", 0.84f}, {"search", 0.5f}, {"other", 0.3f}}, {0.8f, 0.5f, 0.5f, 0.5f},
       {"click_0"}, 0.8f},
      {"too close to the third", {{"cart_action", 0.9f}, {"search", 0.8f}, {"other", 0.8f}}, {0.8f, 0.5f, 0.5f, 0.5f},
       {"click_0"}, 0.8f},
      {"second class boosts too", {{"other", 0.9f}, {"cart_action", 0.5f}, {"x", 0.3f}}, {0.8f, 0.5f, 0.5f, 0.5f},
       {"click_0"}, 1.0f},
      {"more than 0.05 below the top", open, {0.74f, 0.8f, 0.5f, 0.5f}, {"click_0"}, 0.8f},
      {"shared by 40 %", open, {0.8f, 0.8f, 0.5f, 0.5f, 0.5f}, {"click_0", "click_1"}, 0.8f},
      {"shared by 20 %", open, {0.8f, 0.5f, 0.5f, 0.5f, 0.5f}, {"click_0"}, 1.0f},
  };
  for (const Case& c : cases) {
    queryClasses = c.classes;
    DOMClassifierHost::Predictions byTool;
    for (const auto& name : c.classed) byTool[name] = {"cart_action", 0.9f};
    // Replaces the predictions of the case before, so no class is carried over.
    classifier.replaceToolPredictions(byTool);
    json tools = json::array();
    std::vector<EmbeddingEngine::NamedText> table;
    for (size_t i = 0; i < c.similarities.size(); ++i) {
      std::string name = "click_" + std::to_string(i);
      tools.push_back({{"name", name}});
      table.emplace_back(name, name + " ~" + std::to_string(c.similarities[i]));
    }
    cache(table);
    auto ranked = makeFilter().rankIntent("x", "add it to the cart please", tools, true, 3, std::nullopt, "");
    ASSERT_FALSE(ranked.empty()) << c.name;
    EXPECT_FLOAT_EQ(ranked[0].second, c.first) << c.name;
  }
}

TEST_F(FilterTest, ClassBoostWithNegativeSimilarities) {
  // The top similarity never goes below 0, so only a candidate within 0.05
  // of 0 gets the class boost.
  queryClasses = {{"cart_action", 0.9f}, {"search", 0.5f}, {"other", 0.3f}};
  // One of only two candidates carries the class, and the first score below shows that it still
  // gets its boost.
  classifier.replaceToolPredictions({{"click_a", {"cart_action", 0.7f}}});
  struct Case {
    float similarity;
    std::string score;
  };
  // -0.04 lies within 0.05 of the floor 0 and gets the factor 1.25, which makes a negative score
  // lower: -0.05. -0.06 lies outside and stays as it is.
  for (const Case& c : {Case{-0.04f, "-0.050"}, Case{-0.06f, "-0.060"}}) {
    testing::LogCapture log;
    cache({{"click_a", "a ~" + std::to_string(c.similarity)}, {"click_b", "b ~-0.3"}});
    // Nothing on the page is needed, because the winner is logged from the tool table before names
    // are matched to elements.
    makeFilter().rankIntent("x", "add to cart", json::array(), true, 3, std::nullopt, "");
    EXPECT_NE(log.text().find("winner='click_a' score=" + c.score + " class=cart_action:0.70 inTop2=true"),
              std::string::npos)
        << log.text();
  }
}

TEST_F(FilterTest, ClassProbeLineAndTwoToolsOfOneName) {
  testing::LogCapture log;
  queryClasses = {{"cart_action", 0.9f}, {"search", 0.5f}, {"other", 0.3f}};
  classifier.replaceToolPredictions({{"click_add", {"cart_action", 0.9f}}});
  cache({{"click_add", "add ~0.8"}, {"click_more", "more ~0.2"}});
  // Two elements share one name and so one vector and one prediction. The first must be returned,
  // and only once.
  json tools = json::array({{{"name", "click_add"}, {"label", "Add to basket now"}, {"vexa_id", 1}},
                            {{"name", "click_add"}, {"label", "About us"}, {"vexa_id", 2}}});
  auto ranked = makeFilter().rankIntent("x", "web button \u2014 Add to cart \u2014 on page 'Shop' (h)", tools, true,
                                        3, std::nullopt, "");
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(ranked[0].first["vexa_id"], 1);
  // 0.8 times the class factor 1.25.
  EXPECT_FLOAT_EQ(ranked[0].second, 1.0f);
  // The line shows the purpose alone and in lower case, without kind or page, and each class of
  // the request with two decimals.
  EXPECT_NE(log.text().find("[class-probe] query='add to cart' gate=true classes=[cart_action:0.90,search:0.50,"
                            "other:0.30] winner='click_add' score=1.000 class=cart_action:0.90 inTop2=true"),
            std::string::npos)
      << log.text();
}

// ---- scopes, skip set, group listing ----

json named(const std::vector<std::string>& names, const std::string& key = "name") {
  // Elements with nothing but a name; pass "tool" as the key to get native ones.
  json list = json::array();
  for (const auto& name : names) list.push_back({{key, name}});
  return list;
}

// Keeps apart the two ways of finding nothing: "image" and the empty query name no kind with a
// prefix and give no scope, while "date picker" names one that has no tool here and gives an empty
// scope. The last check reads native elements as page tools and so finds no names.
TEST(ResponseFilterParts, PrefixScope) {
  json tools = named({"click_buy", "click_more", "fill_email"});
  EXPECT_EQ(prefixAllowedSet("button", tools, true), (NameSet{"click_buy", "click_more"}));
  EXPECT_EQ(prefixAllowedSet("image", tools, true), std::nullopt);
  EXPECT_EQ(prefixAllowedSet("", tools, true), std::nullopt);
  EXPECT_EQ(prefixAllowedSet("date picker", tools, true), NameSet{});
  EXPECT_EQ(prefixAllowedSet("button", named({"click_buy"}, "tool"), false), NameSet{"click_buy"});
  EXPECT_EQ(prefixAllowedSet("button", named({"click_buy"}, "tool"), true), NameSet{});
}

TEST(ResponseFilterParts, LexicalScope) {
  std::vector<std::string> forty;
  // All 45 names hold the word "cart" once, so every element ties and only the order of the list
  // can decide who is kept.
  for (int i = 0; i < 45; ++i) forty.push_back("click_cart_" + std::to_string(i));
  json many = named(forty);
  NameSet first30;
  // The first 30 in list order, which is not alphabetical order: sorted by name, "click_cart_30"
  // would come before "click_cart_4".
  for (int i = 0; i < 30; ++i) first30.insert(forty[i]);

  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("click_" + std::to_string(i));
  NameSet scope(twelve.begin(), twelve.end());
  // Gives the word "Add" to the first few of the twelve tools, so the argument is the number of
  // hits for "add".
  auto labelled = [&](int matching) {
    json list = named(twelve);
    for (int i = 0; i < matching; ++i) list[i]["label"] = "Add";
    return list;
  };

  // No word of "up to it" is significant, so the scope passed in comes back as it was, absent or
  // not.
  EXPECT_EQ(lexicalAllowSet("up to it", many, true, std::nullopt, 30), std::nullopt);
  EXPECT_EQ(lexicalAllowSet("up to it", many, true, scope, 30), scope);
  // With room for one, the tool that shares both "add" and "cart" wins over the one listed first,
  // which shares only "cart".
  EXPECT_EQ(lexicalAllowSet("add to cart", named({"click_cart", "click_add_to_cart"}), true, std::nullopt, 1),
            NameSet{"click_add_to_cart"});
  EXPECT_EQ(lexicalAllowSet("cart", many, true, std::nullopt, 30), first30);
  // Three hits are fewer than five, so the whole scope of twelve is added back; six hits are
  // enough and stay alone.
  EXPECT_EQ(lexicalAllowSet("add", labelled(3), true, scope, 30), scope);
  EXPECT_EQ(lexicalAllowSet("add", labelled(6), true, scope, 30)->size(), 6u);
  EXPECT_EQ(lexicalAllowSet("nothing", labelled(6), true, std::nullopt, 30), std::nullopt);
  // Native elements have their words in "title", which has to be searched when there is no label.
  json native = json::array({{{"tool", "click_ok"}, {"title", "Proceed"}}, {{"tool", "click_no"}, {"title", "Stop"}}});
  EXPECT_EQ(lexicalAllowSet("proceed", native, false, std::nullopt, 30), NameSet{"click_ok"});
}

TEST_F(FilterTest, DynamicSkipSet) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, float>> predictions;  // by tool name click_<i>
    size_t elements;
    WordSet skip;
    std::string line;
  };
  std::vector<std::pair<std::string, float>> twelve;
  for (int i = 0; i < 7; ++i) twelve.emplace_back("cart_action", 0.9f);
  for (int i = 0; i < 3; ++i) twelve.emplace_back("heading", 0.9f);
  for (int i = 0; i < 2; ++i) twelve.emplace_back("main_landmark", 0.9f);
  // 0.65 is just enough to be counted and 0.64 is not, so the total grows from 12 to 13,
  // cart_action from 7 to 8, and heading stays at 3.
  auto thirteen = twelve;
  thirteen.emplace_back("cart_action", 0.65f);
  thirteen.emplace_back("heading", 0.64f);
  // With 12 counted the threshold is 3, and heading with exactly 3 is not over it. With 13 it is
  // 3.25, logged as 3. With two counted it is 0.5, logged as 0, so even a class seen once is
  // skipped. With nothing confident no line may be logged at all.
  const Case cases[] = {
      {"a class over a quarter", twelve, 340, {"cart_action"},
       "dynamic-skip counted=12/340 threshold>3 top=[cart_action=7 heading=3 main_landmark=2]"},
      {"0.65 counts, 0.64 does not", thirteen, 20, {"cart_action"},
       "dynamic-skip counted=13/20 threshold>3 top=[cart_action=8 heading=3 main_landmark=2]"},
      {"two alone", {{"a", 0.9f}, {"b", 0.7f}}, 2, {"a", "b"}, "dynamic-skip counted=2/2 threshold>0 top=[a=1 b=1]"},
      {"nothing confident", {{"a", 0.5f}}, 5, {}, ""},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    DOMClassifierHost::Predictions byTool;
    for (size_t i = 0; i < c.predictions.size(); ++i)
      byTool["click_" + std::to_string(i)] = {c.predictions[i].first, c.predictions[i].second};
    classifier.replaceToolPredictions(byTool);
    json list = json::array();
    // Elements beyond the predictions have no class; they appear only in the total after the slash
    // and do not raise the threshold.
    for (size_t i = 0; i < c.elements; ++i) list.push_back({{"name", "click_" + std::to_string(i)}});
    EXPECT_EQ(makeFilter().dynamicSkipSet(list), c.skip) << c.name;
    std::string text = log.text();
    if (c.line.empty())
      EXPECT_EQ(text.find("dynamic-skip"), std::string::npos) << c.name;
    else
      EXPECT_NE(text.find("[filter-trace] " + c.line), std::string::npos) << c.name << "\n" << text;
  }
}

TEST_F(FilterTest, SkipSetAsksTheNodeFirstAndTheNameAlone) {
  // The first element has a prediction under its node id and another under its name, and the one
  // for the node must win.
  classifier.replaceFeaturePredictions({{"7", {"heading", 0.9f}}});
  classifier.replaceToolPredictions({{"click_a", {"cart_action", 0.9f}}, {"t_only", {"cart_action", 0.9f}}});
  json list = json::parse(R"([{"ax_node_id":"7","name":"click_a"},
                               {"name":"click_nothing","tool":"t_only"}])");
  // The second element's "tool" would lead to cart_action, but it has a "name", for which there is
  // no prediction, so it is not counted. That leaves heading with 1 of 1; had "tool" been used,
  // cart_action would be in the set as well.
  EXPECT_EQ(makeFilter().dynamicSkipSet(list), WordSet{"heading"});
}

TEST(ResponseFilterParts, ListGroup) {
  // The listing uses none of the services, so an empty set will do.
  Filter filter{Services{}};
  // The entries differ in one respect each: capitals and extra text in the container, a value that
  // is no text, no container, a container of another name, and no tool.
  json scan = json::parse(R"({"interactive_elements":[
    {"tool":"click_bold","title":"Bold","container":"main-TOOLBAR-1","value":"on"},
    {"tool":"click_save","container":"Toolbar","value":3},
    {"tool":"click_ok","title":"OK"},
    {"tool":"click_side","title":"Side","container":"sidebar"},
    {"title":"Nameless","container":"toolbar"}]})");
  // The group is given back as it was asked for, although it is matched without regard to case.
  // The value 3 is left out because it is no text, while a missing tool or title becomes an empty
  // text.
  EXPECT_EQ(filter.listGroup(scan, "Toolbar"), json::parse(R"({"group":"Toolbar","tool_count":3,"tools":[
    {"tool":"click_bold","description":"Bold","value":"on"},
    {"tool":"click_save","description":""},
    {"tool":"","description":"Nameless"}]})"));
  EXPECT_EQ(filter.listGroup(scan, "nothing")["tool_count"], 0);
  // The empty name matches every container, so only "click_ok", which has none, is left out.
  EXPECT_EQ(filter.listGroup(scan, "")["tool_count"], 4);
  // An error answer, a list that is no array, an entry that is no object and a scan that is no
  // object all give the same error, without the longer text of the scan's own.
  for (const char* bad : {R"({"error":"no active session. Call session_start first."})",
                          R"({"interactive_elements":{}})", R"({"interactive_elements":[1]})", "[]"})
    EXPECT_EQ(filter.listGroup(json::parse(bad), "toolbar"), json({{"error", "no active session"}})) << bad;
}

}  // namespace
}  // namespace vexa::ResponseFilter
