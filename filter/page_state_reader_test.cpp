/*
 * Checks the page state readers in three steps: parsing alone with payloads sized to the byte, the
 * early exit when no browser runs, and the scripts on real pages in headless Chromium. The first
 * two need no browser, since parse takes plain JSON and readState accepts callbacks in place of a
 * session. The last serves a small page per case and compares the whole result, so an unexpected
 * extra field fails too.
 */
#include "filter/page_state_reader.h"

#include <gtest/gtest.h>

#include "browser/cdp_bridge.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"

namespace vexa {
namespace {

// An object whose compact JSON has exactly `bytes` bytes: {"blob":"xx…"}.
json blobOf(size_t bytes) { return {{"blob", std::string(bytes - 11, 'x')}}; }

TEST(PageStateReader, PayloadsOverFiftyThousandBytesAreSummarised) {
  NextStateReader next;
  // The bare {"blob":""} takes 11 bytes, so blobOf(50000) holds 49,989 letters and lands exactly
  // on the limit, which must still pass whole.
  json atLimit = *next.parse({{"props", {{"pageProps", blobOf(50000)}}}});
  EXPECT_EQ(atLimit["page_props"], blobOf(50000));
  EXPECT_FALSE(atLimit.contains("page_props_truncated"));

  // One byte more flips the result: page_props is gone, and the size, the key names and the hint
  // stand in its place.
  json over = *next.parse({{"props", {{"pageProps", blobOf(50001)}}}});
  EXPECT_EQ(over, json({{"page_props_truncated", true},
                        {"page_props_size_bytes", 50001},
                        {"page_props_keys", {"blob"}},
                        {"page_props_hint",
                         "pageProps exceeded 50KB. Fetch specific keys via `web evaluate` with "
                         "JSON.parse(document.getElementById('__NEXT_DATA__').textContent).props.pageProps.<key>"}}));
  // "/" counts once: the size is that of the text a JSON.stringify would give.
  json slashes = {{"blob", std::string(49989 - 100, 'x') + std::string(100, '/')}};
  // 11 bytes of frame, 49,889 letters and 100 slashes make 50,000. Were each slash written as two
  // characters, the size would be 50,100 and the payload would be summarised.
  EXPECT_TRUE(next.parse({{"props", {{"pageProps", slashes}}}})->contains("page_props"));

  JsonLdReader jsonLd;
  // The first entry has 24 bytes of frame and 79,974 letters, 79,998 in all; the second,
  // {"@type":["A","B"]}, has 19. Two brackets and a comma bring the list to 80,020. The second
  // entry's type is a list, so the summary names just "Thing".
  json big = json::array({{{"@type", "Thing"}, {"d", std::string(80000 - 26, 'x')}}, {{"@type", {"A", "B"}}}});
  json summary = *jsonLd.parse(big);
  EXPECT_EQ(summary["truncated"], true);
  EXPECT_EQ(summary["size_bytes"], 80000 + 20);
  EXPECT_EQ(summary["types"], json({"Thing"}));
  EXPECT_EQ(summary["hint"],
            "JSON-LD payload exceeds 50KB. Fetch specific entries via `web evaluate` with "
            "JSON.parse(document.querySelector(\"script[type='application/ld+json']\").textContent).");

  EXPECT_FALSE(jsonLd.parse(json::array()));
  EXPECT_FALSE(jsonLd.parse(json::object()));
  // An empty @graph adds no entries, yet the result is an empty list and not none: blocks were
  // there, unlike in the two cases above.
  EXPECT_EQ(*jsonLd.parse(json::array({{{"@graph", json::array()}}})), json::array());
  EXPECT_FALSE(next.parse(json::array()));
}

// The callback records whether it was called, so the test shows that the running check comes
// before any script and not just that the error is returned.
TEST(PageStateReader, WithoutTheAutomationChromeNothingRuns) {
  bool evaluated = false;
  json state = PageStateReader().readState([] { return false; },
                                           [&](const std::string&) {
                                             evaluated = true;
                                             return std::optional<json>();
                                           });
  EXPECT_EQ(state, json({{"error", "web state requires an active CDP session"}}));
  EXPECT_FALSE(evaluated);
}

TEST(PageStateReader, ReadsTheFixturePages) {
  auto browser = testing::HeadlessChromium::start();
  ASSERT_TRUE(browser) << browser.error();
  auto tab = testing::prepareNewTab(*browser);
  ASSERT_TRUE(tab) << tab.error();
  testing::FixtureHttpServer pages;
  auto page = [](const std::string& head) { return "<!doctype html><title>State</title>" + head + "<p>Hello</p>"; };
  auto next = [](const std::string& text) { return "<script id='__NEXT_DATA__' type='application/json'>" + text + "</script>"; };
  auto ld = [](const std::string& text) { return "<script type='application/ld+json'>" + text + "</script>"; };
  // The empty query and the isFallback that is a string are there to be dropped: the expected
  // result for this page has neither.
  const std::string nextData =
      R"({"page":"/item/[id]","query":{},"buildId":"b7","isFallback":"no","locale":"en","props":{"pageProps":{"price":12}}})";
  const std::string product = R"({"@type":"Product","name":"Tea"})";
  const std::string graph = R"({"@context":"https://schema.org","@graph":[{"@type":"WebSite"},{"@type":"Organization"}]})";
  // One page and the state expected from it. A state whose hint is null means that some hint is
  // expected and nothing else, whatever its words.
  struct Case {
    const char* path;
    std::string head;
    json state;
  };
  // The cases cover neither source, each alone, both, and broken text. An empty __NEXT_DATA__
  // script still counts as found and gives an empty object, while unreadable text in both kinds of
  // script counts as nothing found. The product and the graph's two members come out as one flat
  // list of three.
  const std::vector<Case> cases = {
      {"/plain", "",
       {{"hint", "No framework state found on this page. Falls through to `web scan` / `web content` for DOM-based "
                 "extraction."}}},
      {"/next", next(nextData),
       {{"next_data", {{"page", "/item/[id]"}, {"build_id", "b7"}, {"locale", "en"}, {"page_props", {{"price", 12}}}}},
        {"readers", {"next_data"}}}},
      {"/empty-next", next(""), {{"next_data", json::object()}, {"readers", {"next_data"}}}},
      {"/broken-next", next("{not json") + ld("[broken"), {{"hint", json()}}},
      {"/jsonld", ld(product) + ld(graph),
       {{"jsonld",
         {{{"@type", "Product"}, {"name", "Tea"}}, {{"@type", "WebSite"}}, {{"@type", "Organization"}}}},
        {"readers", {"jsonld"}}}},
      {"/both", next(R"({"page":"/"})") + ld(product),
       {{"next_data", {{"page", "/"}}}, {"jsonld", {{{"@type", "Product"}, {"name", "Tea"}}}},
        {"readers", {"next_data", "jsonld"}}}},
  };
  for (const Case& c : cases) {
    // Names the page in any failure inside the loop, which would otherwise look the same for each
    // case.
    SCOPED_TRACE(c.path);
    pages.addRoute(c.path, "text/html", page(c.head));
    ASSERT_TRUE(testing::loadDocument(*tab->client, pages.url(c.path)));
    // Comes after the load so that it acts on this case's document and not on the one before.
    tab->session->agentWorld().ensurePageAgent();
    // The running check is stubbed, but the scripts go through the tab's agent world, the same
    // path readState takes when given a session.
    json state = PageStateReader().readState(
        [] { return true; },
        [&](const std::string& expression) { return tab->session->agentWorld().evaluateExpression(expression); });
    // A result with any reader found has at least two keys, its own and "readers", so a size of
    // one means that only the hint is there.
    if (c.state.contains("hint") && c.state["hint"].is_null())
      EXPECT_EQ(state.size(), 1u) << state.dump();
    else
      EXPECT_EQ(state, c.state);
  }
}

}  // namespace
}  // namespace vexa
