// A fused scan of a real page with the page snapshot handed to the
// session, as the running server has it: the page's readable lines and, on each tool, the
// accessibility node of its element.
#include <gtest/gtest.h>

#include <thread>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "embedding/embedding_engine.h"
#include "filter/dom_classifier_host.h"
#include "filter/snapshot_page_reader.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls up to 6000 times, 10 ms apart, so it gives up after about a minute. It then returns what
// it has, which may be fewer than count, so the caller must check the size.
std::vector<fs::path> awaitFiles(const fs::path& folder, size_t count) {
  std::vector<fs::path> files;
  for (int i = 0; i < 6000; ++i) {
    // Each round reads the folder afresh; without the clearing, files seen earlier would be
    // counted again.
    files.clear();
    // A folder that does not exist yet sets the error code instead of throwing, and the round
    // counts as empty.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (!it->path().filename().string().starts_with(".")) files.push_back(it->path());
    if (files.size() >= count) break;
    std::this_thread::sleep_for(10ms);
  }
  // Directory order is unspecified, so sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Member order matters. The reader is built from the engine and the classifier, so both stand
// before it. Members are destroyed in reverse, so the tab, whose session was given the reader's
// address, goes before the browser and the reader.
class PageFusionLiveTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves the optionals empty, and the framework then skips the test body,
  // which uses them unchecked.
  void SetUp() override {
    auto started = testing::HeadlessChromium::start();
    ASSERT_TRUE(started) << started.error();
    browser_.emplace(std::move(*started));
    auto tab = testing::prepareNewTab(*browser_);
    ASSERT_TRUE(tab) << tab.error();
    tab_.emplace(std::move(*tab));
    // Done before a page is loaded, so that the first scan already has the reader.
    tab_->session->analysePagesWith({.snapshots = &snapshots_});
  }

  // The "data-vexa-id" of the element behind the accessibility node, through
  // the node's backend id as DOM.resolveNode resolves it.
  std::string vexaIdBehind(const json& axNodes, const std::string& axNodeId) {
    for (const json& node : axNodes) {
      // Nodes without a backend id have no element to resolve and are passed over, even when their
      // node id matches.
      if (node.value("nodeId", "") != axNodeId || !node.contains("backendDOMNodeId")) continue;
      json resolved = tab_->client->send("DOM.resolveNode", json{{"backendNodeId", node["backendDOMNodeId"]}});
      std::string objectId = resolved["object"].value("objectId", "");
      json attribute = tab_->client->send(
          "Runtime.callFunctionOn",
          json{{"objectId", objectId},
               {"functionDeclaration", "function() { return this.getAttribute('data-vexa-id'); }"},
               {"returnByValue", true}});
      return attribute["result"].value("value", "");
    }
    // No number's text can equal this, so the comparison in the test fails with a readable reason.
    return "no such node";
  }

  // The lines keep their own order, as no model is loaded.
  EmbeddingEngine noModel_;
  // The scans teach it nothing: the items carry no classes.
  DOMClassifierHost classifier_;
  SnapshotPageReader snapshots_{noModel_, classifier_};
  testing::ScopedTempHome home_;
  testing::FixtureHttpServer pages_{vexa::testing::testDataDir()};
  std::optional<testing::HeadlessChromium> browser_;
  std::optional<testing::PreparedTab> tab_;
};

TEST_F(PageFusionLiveTest, LinesAndEachToolsAccessibilityNode) {
  testing::LogCapture log;
  ASSERT_TRUE(testing::loadDocument(*tab_->client, pages_.url("/order_form.html")));
  json answer = tab_->session->pageScans().pageSummary();
  ASSERT_EQ(answer.value("status", ""), "scanned") << answer.dump();

  ASSERT_TRUE(answer.contains("lines")) << answer.dump(1);
  EXPECT_GE(answer["lines"].size(), 1u);
  EXPECT_LE(answer["lines"].size(), 3u);
  for (const json& line : answer["lines"])
    for (const char* key : {"text", "role", "breadcrumb", "source"}) EXPECT_TRUE(line.contains(key)) << line;

  // The tree is fetched after the scan, so the check relies on the page keeping its nodes in
  // between.
  json axNodes = tab_->client->send("Accessibility.getFullAXTree")["nodes"];
  tab_->client->send("DOM.getDocument", json{{"depth", 0}});
  size_t stamped = 0;
  for (const json& tool : answer["tools"]) {
    SCOPED_TRACE(tool.dump());
    // A tool without a node is only left uncounted here; the comparison of stamped with total
    // below reports it.
    if (!tool.contains("ax_node_id")) continue;
    ++stamped;
    // The attribute is text and the tool's id a number, so an id of 4 is compared as "4".
    EXPECT_EQ(vexaIdBehind(axNodes, tool["ax_node_id"]), std::to_string(tool["vexa_id"].get<int>()));
  }
  size_t total = answer["tools"].size();
  // Without this lower bound an answer with no tools would pass the next check as 0 of 0.
  EXPECT_GE(total, 6u) << answer.dump(1);
  EXPECT_EQ(stamped, total) << "every control of the form has its node";
  EXPECT_TRUE(log.contains("[cdp-bridge] stamped ax_node_id on " + std::to_string(stamped) + "/" +
                           std::to_string(total) + " tools (data-vexa-id → backend → ax)"))
      << log.text();

  // The log file is waited for rather than expected to exist as soon as the summary returns.
  auto files = awaitFiles(PageScans::scanShadowLogFolder(), 1);
  // One scan must leave exactly one entry, and the index below needs it to be there.
  ASSERT_EQ(files.size(), 1u);
  json entry = json::parse(*base::readFile(files[0]));
  // The default of 0 turns a missing count into a failure. The duration varies from run to run, so
  // only its type is checked.
  EXPECT_GT(entry["dom_snapshot"].value("attrs_count", 0), 0) << entry["dom_snapshot"];
  EXPECT_TRUE(entry["dom_snapshot_ms"].is_number_integer());
  EXPECT_EQ(entry["scan_response"]["lines"], answer["lines"]);
}

TEST_F(PageFusionLiveTest, APageOverTheNodeBudgetGetsNeitherLinesNorNodes) {
  // The page has a readable paragraph and a button, so it offers both a line and a tool; what is
  // absent from the answer is then due to its size.
  std::string body = "<title>Many</title><p>Some readable text here.</p><button>Pay</button>";
  // The filler alone equals the budget, and the title, paragraph and button take the page past it.
  for (int64_t i = 0; i < PageScans::kFusionNodeBudget; ++i) body += "<i></i>";
  pages_.addRoute("/many", "text/html", body);
  ASSERT_TRUE(testing::loadDocument(*tab_->client, pages_.url("/many")));
  json answer = tab_->session->pageScans().pageSummary();
  ASSERT_EQ(answer.value("status", ""), "scanned") << answer.dump();
  EXPECT_FALSE(answer.contains("lines"));
  // The list must not be empty, or the loop below would pass without checking a single tool. It
  // also shows that an oversized page still gets its tools.
  ASSERT_FALSE(answer["tools"].empty());
  for (const json& tool : answer["tools"]) EXPECT_FALSE(tool.contains("ax_node_id")) << tool;
}

}  // namespace
}  // namespace vexa
