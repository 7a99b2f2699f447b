// The drill and the read over a scripted page: what each answers when the
// tree cannot be had, and how they hand the tree, the snapshot, the intent
// and the read fallback's lines to the page snapshot's reader.
#include <gtest/gtest.h>

#include "browser/cdp_bridge.h"
#include "browser/page/ocr_test_page.h"
#include "browser/page_snapshot_reader.h"
#include "browser/testing/recording_classifier.h"

namespace vexa {
namespace {

// Two nodes, which is the tree size that shows up in the recorded calls below.
const json kTree = json::parse(R"([{"nodeId": "1", "role": {"value": "RootWebArea"}, "childIds": ["2"]},
                                   {"nodeId": "2", "role": {"value": "button"}, "name": {"value": "Pay"}}])");

// A snapshot reader that tells what it was given.
struct RecordingReaders final : PageSnapshotReader {
  // One string for each call, in order, so a test can compare both what was handed over and when.
  std::vector<std::string> calls;
  json items = json::array();
  json lines = json::array();

  PageSnapshotView view(CDPClient&, const PageNodes&, const std::optional<std::string>&, int) override {
    calls.push_back("view");
    return {};
  }
  // Returns a filled index, so that the methods under test have a snapshot to pass on and the
  // later calls can record that it arrived.
  std::optional<SnapshotFusion::Index> capture(CDPClient&) override {
    calls.push_back("capture");
    SnapshotFusion::Index index;
    index.tagByBackendId[1] = "BODY";
    return index;
  }
  // Records id, intent, limit and number of nodes: "items 2 none 3 2 snapshot" is container 2, no
  // intent, at most 3 items, a tree of two nodes and a snapshot.
  json drillItems(const json& nodes, const std::string& id, const std::optional<std::string>& intent, int limit,
                  const SnapshotFusion::Index* snapshot) override {
    calls.push_back("items " + id + " " + intent.value_or("none") + " " + std::to_string(limit) + " " +
                    std::to_string(nodes.size()) + (snapshot ? " snapshot" : ""));
    return items;
  }
  // Records the same fields in the same order, then each extra line in brackets as text,
  // breadcrumb and source.
  json buildLines(const json& nodes, const std::optional<std::string>& id, const std::optional<std::string>& intent,
                  int limit, const SnapshotFusion::Index* snapshot,
                  const std::vector<AXContainerBuilder::ExtraLine>& extra) override {
    std::string given = "lines " + id.value_or("none") + " " + intent.value_or("none") + " " + std::to_string(limit) +
                        " " + std::to_string(nodes.size()) + (snapshot ? " snapshot" : "");
    for (const auto& line : extra) given += " [" + line.text + "|" + line.breadcrumb + "|" + line.source + "]";
    calls.push_back(given);
    return lines;
  }
};

class ContainerReading : public ::testing::Test {
 protected:
  ContainerReading() {
    page.script();
    page.scripted.answer("Accessibility.getFullAXTree", {{"nodes", kTree}});
  }
  CDPBridge& session() { return *page.scripted.session; }
  // Members are destroyed in reverse order of declaration, so this one has to stay above the page.
  RecordingReaders readers;  // outlives the session it is handed to
  testing::OcrTestPage page;
};

TEST_F(ContainerReading, EachActionHasItsOwnWordsForAMissingTree) {
  // An error, an empty list and a reply without nodes all count as having no tree.
  for (json reply : {json{{"error", {{"message", "Timed out"}}}}, json{{"nodes", json::array()}}, json::object()}) {
    page.scripted.answer("Accessibility.getFullAXTree", reply);
    EXPECT_EQ(
        session().pageScans().drill("2", std::nullopt, 7),
        json({{"error", "AX tree unavailable — the page may be over the scan-shadow budget or the tab is detached"}}));
    EXPECT_EQ(session().pageScans().readContainer(std::nullopt, std::nullopt, 10),
              json({{"error", "AX tree unavailable — page may be over the scan-shadow budget or tab detached"}}));
  }
  // Done last, because the replies above need a live connection. The tree still cannot be had, but
  // the connection is checked first and so decides the answer.
  page.scripted.client->disconnect();
  EXPECT_EQ(session().pageScans().drill("2", std::nullopt, 7), json({{"error", "CDP not connected"}}));
  EXPECT_EQ(session().pageScans().readContainer("2", std::nullopt, 7), json({{"error", "CDP not connected"}}));
}

TEST_F(ContainerReading, DrillFindsItemsThenAFewLines) {
  session().analysePagesWith({.snapshots = &readers});
  readers.items = json::array({{{"ax_node_id", "2"}, {"role", "button"}}});
  readers.lines = json::array({{{"text", "Pay now"}}});
  json drilled = session().pageScans().drill("2", "", 3);
  EXPECT_EQ(drilled, json({{"container_id", "2"}, {"item_count", 1}, {"items", readers.items}, {"lines", readers.lines}}));
  // The limit of 3 applies to the items alone; the lines are asked for with drill's own limit of
  // 5.
  EXPECT_EQ(readers.calls, (std::vector<std::string>{"capture", "items 2 none 3 2 snapshot",
                                                    "lines 2 none 5 2 snapshot"}))
      << "an empty intent is none";
  EXPECT_EQ(page.scripted.commandsNamed("Accessibility.enable"), 1u);

  readers.calls.clear();
  readers.lines = json::array();
  // An empty list of lines is left out of the answer altogether.
  EXPECT_FALSE(session().pageScans().drill("2", "pay", 7).contains("lines"));
  // Entry 0 is the capture, so the items call is entry 1.
  EXPECT_EQ(readers.calls[1], "items 2 pay 7 2 snapshot");
}

TEST_F(ContainerReading, TheDrillShowsItsTreeToTheClassifierAndTheReadDoesNot) {
  testing::RecordingClassifier classifier;
  // No snapshot reader is set, so the drill finds nothing, yet the classifier has seen the tree by
  // then.
  session().analysePagesWith({.classifier = &classifier});
  session().pageScans().drill("2", std::nullopt, 7);
  session().pageScans().readContainer("2", std::nullopt, 7);
  // The classifier is given the tree and the word drill but no container id, so the 2 is the
  // number of nodes.
  EXPECT_EQ(classifier.passes(), std::vector<std::string>{"drill 2"});
}

TEST_F(ContainerReading, DrillWithNothingFound) {
  session().analysePagesWith({.snapshots = &readers});
  EXPECT_EQ(session().pageScans().drill("404", std::nullopt, 7),
            json({{"container_id", "404"},
                  {"items", json::array()},
                  {"hint",
                   "container_id not found or subtree has no named interactives. Re-scan to get fresh containers[] "
                   "and retry."}}));
  // The two are the capture and the search for items; drill returns before it would build lines.
  EXPECT_EQ(readers.calls.size(), 2u) << "no lines are asked for";
}

TEST_F(ContainerReading, ReadHandsOnTheFallbacksLines) {
  session().analysePagesWith({.snapshots = &readers});
  // Five lines against a limit of 4 in the call below, to show that the limit is passed to the
  // reader and does not cut the fallback's lines beforehand.
  for (int i = 0; i < 5; ++i) page.recognized.push_back({"Drawn line " + std::to_string(i), 10, 40 * i, 200, 20});
  page.boxes = {{"DIV", 0, 0, 400, 400, 9}};
  page.script();
  readers.lines = json::array({{{"text", "Drawn line 0"}, {"source", "ocr"}}});
  // No container was named, so the answer has no container_id, and with a line found it has no
  // hint.
  EXPECT_EQ(session().pageScans().readContainer(std::nullopt, "", 4),
            json({{"line_count", 1}, {"lines", readers.lines}}));
  // Both the missing id and the empty intent are recorded as none, followed by the limit 4 and the
  // two nodes.
  std::string expected = "lines none none 4 2 snapshot";
  for (int i = 0; i < 5; ++i) expected += " [Drawn line " + std::to_string(i) + "|div|ocr]";
  EXPECT_EQ(readers.calls, (std::vector<std::string>{"capture", expected}));
}

// No reader is set here, so the lines start as an empty array. The id is still echoed, and the
// hint is added.
TEST_F(ContainerReading, ReadOfNothing) {
  EXPECT_EQ(session().pageScans().readContainer("7", std::nullopt, 10),
            json({{"line_count", 0},
                  {"lines", json::array()},
                  {"container_id", "7"},
                  {"hint",
                   "No readable content lines found. Container may be empty or a chrome-only landmark (nav/banner). "
                   "Try scan for page-scope lines, or drill for the interactives."}}));
}

}  // namespace
}  // namespace vexa
