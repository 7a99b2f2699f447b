// The page snapshot on a real page: headless Chromium's own accessibility
// tree and DOM snapshot of testdata/article.html.
//
// The recorded fixtures beside it (article_ax.json, article_snapshot.json)
// come from the same page; capture them again with
//   build/bin/filter_test --gtest_also_run_disabled_tests
//     --gtest_filter='PageSnapshotLiveTest.DISABLED_RecaptureFixtures'
// (one command).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "base/test_paths.h"
#include "browser/cdp_client.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "filter/ax_container_builder.h"
#include "filter/dom_classifier_host.h"
#include "filter/snapshot_fusion.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// One server, browser and connection serve the whole suite, and the article is loaded once. The
// tests therefore share a live page and must not change it, or the outcome would depend on their
// order.
class PageSnapshotLiveTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns at once and leaves the later pointers null; SetUp and
  // TearDownTestSuite both cope with that. The order is fixed by need: the server gives the
  // address to load, and the browser gives the socket to connect to.
  static void SetUpTestSuite() {
    pages = new testing::FixtureHttpServer(vexa::testing::testDataDir());
    auto started = testing::HeadlessChromium::start();
    ASSERT_TRUE(started) << started.error();
    // Moved to the heap so that the browser outlives this function and the local result.
    browser = new testing::HeadlessChromium(std::move(*started));
    client = new CDPClient;
    ASSERT_TRUE(client->connect(browser->pageWebSocketURL()));
    json navigated = client->send("Page.navigate", json{{"url", pages->url("/article.html")}});
    ASSERT_FALSE(navigated.contains("error")) << navigated;
    // The answer to Page.navigate does not wait for the page to finish loading, so readiness is
    // polled: up to 100 tries with 50 ms between them, about five seconds plus the time of the
    // calls.
    for (int i = 0; i < 100; ++i) {
      json state = client->send("Runtime.evaluate", json{{"expression", "document.readyState"}, {"returnByValue", true}});
      if (state["result"]["value"] == "complete") return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the page did not load";
  }
  // Takes things down in the reverse order of their start: the connection before the browser, the
  // browser before the server it loads from. Deleting a null pointer does nothing, so a setup that
  // stopped early is fine.
  static void TearDownTestSuite() {
    delete client;
    delete browser;
    delete pages;
  }
  void SetUp() override {
    // The null check must come first, as client stays null when the browser did not start.
    if (!client || !client->isConnected()) GTEST_SKIP() << "no page";
  }

  // Returned by value, because the array lives inside the reply, which is gone at the end of the
  // statement.
  static json axNodes() { return client->send("Accessibility.getFullAXTree")["nodes"]; }

  // Gives the first node with the role in the order of the list, or an empty string when there is
  // none, so callers check the result before using it.
  static std::string idOfRole(const json& nodes, std::string_view role) {
    for (const json& node : nodes)
      if (AXContainerBuilder::roleOf(node) == role) return std::string(AXContainerBuilder::nodeIdOf(node));
    return {};
  }

  static inline testing::FixtureHttpServer* pages = nullptr;
  static inline testing::HeadlessChromium* browser = nullptr;
  static inline CDPClient* client = nullptr;
};

TEST_F(PageSnapshotLiveTest, CaptureIndexesThePage) {
  auto index = SnapshotFusion::capture(*client);
  ASSERT_TRUE(index);
  std::set<std::string> tags;
  for (const auto& [id, tag] : index->tagByBackendId) tags.insert(tag);
  for (const char* tag : {"HTML", "BODY", "MAIN", "FORM", "TEXTAREA", "BUTTON", "#text"}) EXPECT_TRUE(tags.contains(tag)) << tag;

  // Points into index->textRuns, which stays unchanged while the pointer is used. If several runs
  // had this text, the last would be taken.
  const SnapshotFusion::TextRun* heading = nullptr;
  for (const auto& run : index->textRuns)
    if (run.text == "Ferry timetable for the summer season") heading = &run;
  ASSERT_TRUE(heading);
  // A text run names its parent element by backend id, and the tag map uses the same ids; this
  // join is what the check exercises.
  EXPECT_EQ(index->tagByBackendId[heading->parentBackendId], "H1");
  // Neighbours may share a paint order, so the runs need only be non-decreasing.
  for (size_t i = 1; i < index->textRuns.size(); ++i)
    EXPECT_LE(index->textRuns[i - 1].paintOrder, index->textRuns[i].paintOrder);

  // Without this flag the loop would pass silently on a page where no element carries data-action.
  bool bookButton = false;
  for (const auto& [id, attributes] : index->attrsByBackendId)
    if (attributes.contains("data-action")) {
      bookButton = true;
      // The whole map is compared, so an extra captured attribute fails just as a missing one
      // does.
      EXPECT_EQ(attributes, (SnapshotFusion::Attributes{{"data-action", "book"}, {"type", "submit"}}));
      EXPECT_TRUE(index->clickableBackendIds.contains(id));
    }
  EXPECT_TRUE(bookButton);
  json summary = SnapshotFusion::summary(*index);
  EXPECT_EQ(summary["text_run_count"], index->textRuns.size());
}

TEST_F(PageSnapshotLiveTest, LinesOfThePageComeInReadingOrder) {
  json nodes = axNodes();
  auto index = SnapshotFusion::capture(*client);
  ASSERT_TRUE(index);
  EmbeddingEngine noModel;
  // No container and no query: the whole page, with nothing to rank against. The limit of 50 is
  // far above the six tree lines expected.
  json lines = AXContainerBuilder::buildLines(noModel, nodes, std::nullopt, std::nullopt, 50, &*index);
  std::vector<std::pair<std::string, std::string>> tree;
  for (const json& line : lines)
    if (line["source"] == "ax") tree.emplace_back(line["role"], line["text"]);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"heading", "Ferry timetable for the summer season"},
      {"paragraph", "The morning ferry leaves the north pier at seven and returns before noon."},
      {"columnheader", "Departure pier"},
      {"columnheader", "Arrival harbour"},
      {"cell", "North pier, platform two"},
      {"cell", "Island harbour, east quay"}};
  EXPECT_EQ(tree, expected) << lines.dump(1);
  // The DOM adds what the tree lacks, so a text the tree already gave must not come back under the
  // other source.
  for (const json& line : lines)
    if (line["source"] == "dom") {
      EXPECT_NE(line["text"], "Departure pier") << "the tree gave it already";
    }
}

TEST_F(PageSnapshotLiveTest, DrillIntoTheFormListsItsFields) {
  json nodes = axNodes();
  auto index = SnapshotFusion::capture(*client);
  ASSERT_TRUE(index);
  std::string form = idOfRole(nodes, "form");
  ASSERT_FALSE(form.empty());
  EmbeddingEngine noModel;
  DOMClassifierHost noClasses;
  json items = AXContainerBuilder::drillItems(noModel, noClasses, nodes, form, std::nullopt, 20, &*index);
  std::vector<std::string> described;
  for (const json& item : items) described.push_back(item["description"]);
  // A <label> is clickable to the browser, so its text stands beside the field.
  EXPECT_EQ(described, (std::vector<std::string>{
                           "Click \"Passenger name\" button", "Fill \"Passenger name\" text field",
                           "Fill \"Email address\" text field", "Toggle \"Return trip\" checkbox",
                           "Fill \"Special requests\" text field", "Click \"Pick a seat\" button",
                           "Click \"Book the ferry\" button"}))
      << items.dump(1);
  // The comparison above does not stop the test, so the count is asserted before the items are
  // indexed.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[1]["data"], (json{{"aria-required", "true"}, {"data-field", "name"}, {"type", "text"}}));
  // A field that is not clickable lacks the key altogether instead of holding false.
  EXPECT_FALSE(items[4].contains("clickable")) << items[4];
  EXPECT_EQ(items[5]["clickable"], true) << "the page listens for its clicks";
  EXPECT_EQ(items[6]["clickable"], true);
  EXPECT_EQ(items[6]["data"], (json{{"data-action", "book"}, {"type", "submit"}}));
  EXPECT_TRUE(items[6]["breadcrumb"].get<std::string>().ends_with("main > form > button")) << items[6];
}

// The DISABLED_ prefix keeps this out of ordinary runs, which matters because it overwrites the
// recorded files. Both recordings come from one load of the page, so the backend ids in the tree
// and in the snapshot refer to the same nodes.
TEST_F(PageSnapshotLiveTest, DISABLED_RecaptureFixtures) {
  std::ofstream(vexa::testing::testDataDir() + "/article_ax.json") << json{{"nodes", axNodes()}}.dump() << "\n";
  // The protocol requires computedStyles, hence the empty list. Paint order has to be asked for,
  // and the recording needs it if text runs are to be sorted by it.
  json snapshot = client->send("DOMSnapshot.captureSnapshot", json{{"computedStyles", json::array()},
                                                                   {"includePaintOrder", true},
                                                                   {"includeDOMRects", false}});
  ASSERT_FALSE(snapshot.contains("error")) << snapshot;
  std::ofstream(vexa::testing::testDataDir() + "/article_snapshot.json") << snapshot.dump() << "\n";
}

}  // namespace
}  // namespace vexa
