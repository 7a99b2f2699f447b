/*
 * Checks the scan log and the stamping of accessibility ids at three levels. The first test calls
 * the file writer directly with made-up records, the second feeds the id join hand-built tables
 * without a browser, and the third scans served pages in headless Chromium and reads back the
 * files that appear. Because the real log is written in the background, the last test polls the
 * folder before it looks at the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/recording_classifier.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The mask keeps just the permission bits. The struct starts zeroed, so a path that can't be read
// gives 0 and fails the comparison.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The finished files; a write in progress has a hidden temporary name.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (!it->path().filename().string().starts_with(".")) files.push_back(it->path());
  // Names begin with the time of writing, so front() is the oldest file and back() the newest.
  std::sort(files.begin(), files.end());
  return files;
}

// Planted in a tool label, a tree value and a form field, to show that redaction reaches each of
// these places.
const char* const kCard = "4111 1111 1111 1111";

// Two records go through the writer: one complete, to check modes, name, redaction and fields; one
// without tree, snapshot or host, written into a folder that is already full.
TEST(ScanShadowLog, OnePrivateRedactedFilePerScanAndTheNewestFiveHundredKept) {
  auto root = *base::makeTempDir("vexa-shadow-");
  fs::path folder = root / "scan-shadow-logs";
  PageScans::ShadowLogRecord record;
  record.url = "https://shop.example:8443/cart?x=1";
  record.title = "Cart";
  record.nodeCount = 42;
  record.scanResponse = {{"tools", {{{"name", "fill_card"}, {"label", std::string("Card ") + kCard}}}}};
  record.axNodes = json::array({{{"nodeId", "7"}, {"value", {{"type", "string"}, {"value", kCard}}}}});
  record.snapshotSummary = json{{"clickable_count", 3}};
  record.snapshotMs = 12;
  // The writer takes the record by value and moves from its own copy, so this one can still be
  // compared with the file afterwards.
  PageScans::writeScanShadowLog(folder, record);

  auto files = filesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(files[0]), 0600);
  std::string name = files[0].filename().string();
  // "<ts with '-' for ':'>-<host>.json": 2026-01-31T09-15-02.047Z-shop.example.json
  EXPECT_EQ(name.size(), std::string("2026-01-31T09-15-02.047Z-shop.example.json").size()) << name;
  // The port 8443 and the path are absent from the name; only the host is used.
  EXPECT_TRUE(name.ends_with("Z-shop.example.json")) << name;
  EXPECT_EQ(name.find(':'), std::string::npos);

  std::string text = *base::readFile(files[0]);
  // Searching for the first group alone also catches a number that was only partly masked.
  EXPECT_EQ(text.find("4111"), std::string::npos) << "the card number is redacted everywhere";
  json entry = json::parse(text);
  EXPECT_EQ(entry["url"], record.url);
  EXPECT_EQ(entry["node_count"], 42);
  EXPECT_EQ(entry["dom_snapshot"], record.snapshotSummary);
  EXPECT_EQ(entry["dom_snapshot_ms"], 12);
  EXPECT_EQ(entry["ax_tree"].size(), 1u);
  EXPECT_FALSE(entry.contains("skipped"));
  std::string ts = entry["ts"];
  // The same swap the writer makes, so the time inside the entry can be compared with the start of
  // the file name.
  std::replace(ts.begin(), ts.end(), ':', '-');
  EXPECT_TRUE(name.starts_with(ts)) << ts;

  // Over the budget, without a host; and the folder keeps the newest 500.
  fs::remove_all(folder);
  // The folder has to exist again before the loop, since ofstream creates files but no folders.
  fs::create_directories(folder);
  // The names run from .000Z to .499Z. The next write makes 501 files, so .000Z is removed and
  // .001Z becomes the first.
  for (int i = 0; i < 500; ++i) {
    char old[64];
    std::snprintf(old, sizeof old, "2001-01-01T00-00-00.%03dZ-old.test.json", i);
    std::ofstream(folder / old) << "{}";
  }
  PageScans::ShadowLogRecord big;
  // A data: address has no host, which leads to the "unknown" name. The tree is left unset, and
  // that, not the node count, is what makes the writer mark the entry as skipped.
  big.url = "data:text/html,hello";
  big.nodeCount = 10001;
  PageScans::writeScanShadowLog(folder, big);
  files = filesIn(folder);
  ASSERT_EQ(files.size(), 500u);
  EXPECT_EQ(files.front().filename(), "2001-01-01T00-00-00.001Z-old.test.json") << "the oldest went";
  EXPECT_TRUE(files.back().filename().string().ends_with("Z-unknown.json"));
  json bigEntry = json::parse(*base::readFile(files.back()));
  EXPECT_EQ(bigEntry["skipped"], "too_big");
  EXPECT_FALSE(bigEntry.contains("ax_tree") || bigEntry.contains("dom_snapshot") || bigEntry.contains("dom_snapshot_ms"));
  fs::remove_all(root);
}

// Tools traced to accessibility nodes: element id -> "data-vexa-id" of a
// backend node -> the accessibility node naming that backend node.
TEST(ScanFusion, StampingFollowsTheElementsBackendNodeToItsAccessibilityNode) {
  CDPBridge session(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  session.pageScans().withState([](PageScans::State& s) {
    // The first three tools can be traced to the end. The other three each break the chain at a
    // different point: no node carries id 4, the node for 5 has an unusable nodeId, and the text
    // for 6 is not a number.
    s.toolMap = {{"click_pay", {1, "click", "Pay"}},        {"fill_name", {2, "fill", "Name"}},
                 {"click_twice", {3, "click", "Twice"}},    {"click_unmarked", {4, "click", "Unmarked"}},
                 {"click_no_ax", {5, "click", "No node"}},  {"click_bad_id", {6, "click", "Bad"}}};
  });
  json tools = json::array();
  for (const char* name : {"click_pay", "fill_name", "click_twice", "click_unmarked", "click_no_ax", "click_bad_id",
                           "click_not_in_map"})
    tools.push_back({{"name", name}});
  json result = {{"tools", tools}, {"status", "scanned"}};
  // "+2" is read as 2, while "6x" and "x6" are refused, so element 6 gets no backend node from
  // either of them. Element 4 is missing on purpose.
  const std::map<int64_t, std::string> vexaIds = {
      {101, "1"}, {102, "+2"}, {103, "3"}, {105, "5"}, {106, "6x"}, {116, "x6"}};
  // Covers a backend node named twice, a node without a backend id, a nodeId that is a number and
  // a backend id that is a text. The last two must be ignored and not converted.
  json nodes = json::array({
      {{"nodeId", "a1"}, {"backendDOMNodeId", 101}},
      {{"nodeId", "a2"}, {"backendDOMNodeId", 102}},
      {{"nodeId", "a3-first"}, {"backendDOMNodeId", 103}},
      {{"nodeId", "a3-later"}, {"backendDOMNodeId", 103}},
      {{"nodeId", "a-id-only"}},
      {{"nodeId", 7}, {"backendDOMNodeId", 105}},
      {{"nodeId", "a6"}, {"backendDOMNodeId", "106"}},
  });
  testing::LogCapture log;
  session.pageScans().stampAxNodeIds(result, nodes, vexaIds);

  std::map<std::string, std::string> stamped;
  for (const json& tool : result["tools"])
    if (tool.contains("ax_node_id")) stamped[tool["name"]] = tool["ax_node_id"];
  // click_twice ends with "a3-later" because a later node overwrites an earlier one with the same
  // backend id.
  EXPECT_EQ(stamped, (std::map<std::string, std::string>{
                         {"click_pay", "a1"}, {"fill_name", "a2"}, {"click_twice", "a3-later"}}));
  EXPECT_EQ(result["status"], "scanned");
  // Tools that could not be traced stay in the list, including the one the tool map doesn't know.
  EXPECT_EQ(result["tools"].size(), 7u);
  EXPECT_TRUE(log.contains("[cdp-bridge] stamped ax_node_id on 3/7 tools (data-vexa-id → backend → ax)"))
      << log.text();

  // Nothing to stamp, nothing logged.
  json none = {{"tools", json::array({{{"name", "click_unmarked"}}})}};
  session.pageScans().stampAxNodeIds(none, nodes, vexaIds);
  EXPECT_FALSE(none["tools"][0].contains("ax_node_id"));
  // Still 1, the line from the first call: a run that stamps nothing logs nothing.
  EXPECT_EQ(testing::occurrences(log.text(), "stamped ax_node_id"), 1u);
}

// Waits for the log written off the request thread; redacting and writing a
// tree of 10,000 nodes takes seconds on a loaded machine.
std::vector<fs::path> awaitFiles(const fs::path& folder, size_t count) {
  // Up to 6000 waits of 10 ms, so about a minute at the longest; it returns as soon as enough
  // files are there.
  for (int i = 0; i < 6000; ++i) {
    auto files = filesIn(folder);
    // Also returns when there are more than asked for, leaving it to the caller's exact count to
    // catch a surplus.
    if (files.size() >= count) return files;
    std::this_thread::sleep_for(10ms);
  }
  return filesIn(folder);
}

TEST(ScanFusion, ScansOfRealPagesAreLoggedWithTheAccessibilityTreeWithinTheBudget) {
  // Must come before scanShadowLogFolder(), which builds its path from vexaHome() at the moment of
  // the call.
  testing::ScopedTempHome home;
  fs::path folder = PageScans::scanShadowLogFolder();

  auto browser = testing::HeadlessChromium::start();
  ASSERT_TRUE(browser) << browser.error();
  testing::FixtureHttpServer pages;
  auto elements = [](int64_t total) {
    // html, head, title, body and button, then divs up to the total.
    std::string body;
    // For a total of 10000 this adds 9995 divs to the five elements the page has anyway.
    for (int64_t i = 0; i < total - 5; ++i) body += "<div></div>";
    return "<title>Many</title><button>Pay</button>" + body;
  };
  // The budget is inclusive, so one page sits exactly on it and the next is a single element over.
  pages.addRoute("/at-budget", "text/html", elements(PageScans::kFusionNodeBudget));
  pages.addRoute("/over-budget", "text/html", elements(PageScans::kFusionNodeBudget + 1));
  pages.addRoute("/card", "text/html",
                 std::string("<title>Pay</title><label>Card <input name='card' value='") + kCard + "'></label>");
  auto tab = testing::prepareNewTab(*browser);
  ASSERT_TRUE(tab) << tab.error();
  auto& session = *tab->session;
  testing::RecordingClassifier classifier;
  session.analysePagesWith({.classifier = &classifier});

  // about:blank: nothing to log, nothing to classify.
  session.pageScans().pageSummary();
  // A file that should not appear can't be waited for, so a wrongly posted write gets a moment to
  // show itself.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(filesIn(folder).empty());
  EXPECT_TRUE(classifier.passes().empty());

  struct Case {
    const char* path;
    int64_t nodeCount;
    bool withTree;
  };
  // The counts are written out, so they hold only while kFusionNodeBudget is 10000. A count of 0
  // means that the number is not checked for that page.
  const std::vector<Case> cases = {{"/at-budget", 10000, true}, {"/over-budget", 10001, false}, {"/card", 0, true}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(testing::loadDocument(*tab->client, pages.url(c.path)));
    // Without this, passes recorded for the previous page would count for this one.
    classifier.clear();
    json answer = session.pageScans().pageSummary();
    ASSERT_EQ(answer.value("status", ""), "scanned") << answer.dump();
    // The classifier sees the tree only within the budget, and the scan's tools always.
    std::set<std::string> passes;
    // The text before the first space is the pass's name; the set makes repeated passes count
    // once.
    for (const auto& pass : classifier.passes()) passes.insert(pass.substr(0, pass.find(' ')));
    const std::set<std::string> expected =
        c.withTree ? std::set<std::string>{"fuse-scan", "scan"} : std::set<std::string>{"scan"};
    EXPECT_EQ(passes, expected);
    // Each scan adds one file to the same folder, so after case i there must be i + 1, and the
    // newest sorts last.
    auto files = awaitFiles(folder, i + 1);
    ASSERT_EQ(files.size(), i + 1);
    EXPECT_EQ(modeOf(files.back()), 0600);
    EXPECT_TRUE(files.back().filename().string().ends_with("-127.0.0.1.json")) << files.back();
    std::string text = *base::readFile(files.back());
    json entry = json::parse(text);
    EXPECT_EQ(entry["url"], pages.url(c.path));
    if (c.nodeCount) {
      EXPECT_EQ(entry["node_count"], c.nodeCount);
    }
    EXPECT_EQ(entry.contains("ax_tree"), c.withTree);
    // value() gives the empty text when the key is missing, so one line covers both outcomes.
    EXPECT_EQ(entry.value("skipped", ""), c.withTree ? "" : "too_big");
    if (c.withTree) {
      EXPECT_FALSE(entry["ax_tree"].empty());
    }
    EXPECT_EQ(entry["scan_response"]["toolCount"], answer["toolCount"]);
    if (std::string(c.path) == "/card") {
      EXPECT_EQ(text.find(kCard), std::string::npos) << "what the user typed stays out";
      // The first check would also hold if the tree had never carried the field's value; finding
      // the mask shows that it was there and was replaced.
      EXPECT_NE(text.find("[REDACTED:cc]"), std::string::npos) << "the field's value was in the tree";
    }
  }
  EXPECT_EQ(modeOf(folder), 0700);
}

}  // namespace
}  // namespace vexa
