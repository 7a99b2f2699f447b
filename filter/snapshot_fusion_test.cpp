/*
 * Checks that DOM snapshots become the right Index, first with hand-built documents, then with a
 * recorded one, and last through a fake DevTools server. SnapshotBuilder fills the column tables
 * and the string table together, and tests then damage single columns through its public members
 * before calling index(). Expected values are backend ids, while the builder's methods take and
 * return row numbers, so the two must not be mixed up.
 */
#include "filter/snapshot_fusion.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/file_util.h"
#include "base/test_paths.h"
#include "browser/cdp_client.h"
#include "browser/testing/fake_devtools_server.h"

namespace vexa::SnapshotFusion {
namespace {

// A DOMSnapshot document written the way Chromium lays it out: column
// tables of node rows, texts as indexes into one shared string table.
struct SnapshotBuilder {
  json strings = json::array();
  // The columns start as empty arrays, so a page without texts or clickable nodes still has
  // well-formed tables.
  json document = {{"nodes",
                    {{"backendNodeId", json::array()},
                     {"nodeName", json::array()},
                     {"parentIndex", json::array()},
                     {"attributes", json::array()},
                     {"isClickable", {{"index", json::array()}}}}},
                   {"layout", {{"nodeIndex", json::array()}, {"text", json::array()}, {"paintOrders", json::array()}}}};

  // Equal texts share one entry, so the result is the index of the first occurrence, or of the
  // entry just appended.
  int string(const std::string& text) {
    for (size_t i = 0; i < strings.size(); ++i)
      if (strings[i] == text) return static_cast<int>(i);
    strings.push_back(text);
    return static_cast<int>(strings.size()) - 1;
  }
  // Returns the row.
  int node(int64_t backendId, const std::string& name, int parentRow,
           const std::vector<std::string>& attributes = {}, bool clickable = false) {
    json& nodes = document["nodes"];
    // The row is read before anything is pushed and so equals the index the new node gets. The
    // four columns then grow together, which keeps them the same length.
    int row = static_cast<int>(nodes["backendNodeId"].size());
    nodes["backendNodeId"].push_back(backendId);
    nodes["nodeName"].push_back(string(name));
    nodes["parentIndex"].push_back(parentRow);
    // Names and values go in as one flat list, so an odd number of strings makes a trailing name
    // without a value.
    json pairs = json::array();
    for (const auto& a : attributes) pairs.push_back(string(a));
    nodes["attributes"].push_back(pairs);
    if (clickable) nodes["isClickable"]["index"].push_back(row);
    return row;
  }
  void text(int row, const std::string& text, std::optional<int> paintOrder) {
    json& layout = document["layout"];
    layout["nodeIndex"].push_back(row);
    layout["text"].push_back(string(text));
    // Leaving out the paint order makes this column shorter than the others. Do this only after
    // the last painted text, or a later order would slide onto the wrong row.
    if (paintOrder) layout["paintOrders"].push_back(*paintOrder);
  }
  // Parses the tables as they are now, so changes to document must come before the call.
  Index index() const { return parse(document, strings); }
};

std::vector<std::string> runTexts(const Index& index) {
  std::vector<std::string> texts;
  for (const auto& run : index.textRuns) texts.push_back(run.text);
  return texts;
}

// The button mixes kept and ignored names. "ARIA-LABEL" differs from a kept name by case alone,
// the empty placeholder must survive as an empty value, and the second class replaces the first.
TEST(SnapshotFusionParse, KeepsTheAttributesThePageAgentReads) {
  SnapshotBuilder page;
  int html = page.node(1, "HTML", -1);
  page.node(2, "BUTTON", html,
            {"aria-label", "Save", "ARIA-LABEL", "shout", "data-id", "7", "role", "button", "alt", "icon", "onclick",
             "go()", "style", "x", "placeholder", "", "class", "a", "class", "b"});
  page.node(3, "DIV", html, {"style", "x", "onclick", "go()"});
  page.node(4, "INPUT", html, {"name", "q", "title"});  // a trailing name without its value
  Index index = page.index();
  EXPECT_EQ(index.attrsByBackendId[2], (Attributes{{"aria-label", "Save"},
                                                   {"data-id", "7"},
                                                   {"role", "button"},
                                                   {"alt", "icon"},
                                                   {"placeholder", ""},
                                                   {"class", "b"}}));
  // contains is used because operator[] would itself insert an empty entry.
  EXPECT_FALSE(index.attrsByBackendId.contains(3)) << "only style and onclick";
  EXPECT_EQ(index.attrsByBackendId[4], (Attributes{{"name", "q"}}));
  EXPECT_FALSE(index.attrsByBackendId.contains(1));
}

TEST(SnapshotFusionParse, ReadsTagsParentsAndClicksByBackendId) {
  SnapshotBuilder page;
  int html = page.node(10, "HTML", -1);
  int body = page.node(11, "BODY", html);
  page.node(12, "A", body, {}, true);
  page.node(13, "", body);
  page.document["nodes"]["parentIndex"].push_back(99);  // a row beyond the backend ids
  // With four nodes the valid rows are 0 to 3. Of these entries row 2 alone counts and gives id
  // 12; 4 is the first row past the end.
  page.document["nodes"]["isClickable"]["index"] = {2, -1, 4, 99};
  page.document["nodes"]["parentIndex"][3] = 4;  // out of range: no parent
  Index index = page.index();
  // Node 13 has an empty name and so no tag at all, not an empty one.
  EXPECT_EQ(index.tagByBackendId, (std::unordered_map<int64_t, std::string>{{10, "HTML"}, {11, "BODY"}, {12, "A"}}));
  EXPECT_EQ(index.parentByBackendId, (std::unordered_map<int64_t, int64_t>{{11, 10}, {12, 11}}));
  EXPECT_EQ(index.clickableBackendIds, (std::unordered_set<int64_t>{12}));
}

TEST(SnapshotFusionParse, TextRuns) {
  struct Case {
    const char* name;
    // html and p are rows 0 and 1 of a two-node page, which makes row 2 the first one out of
    // range.
    std::function<void(SnapshotBuilder&, int html, int p)> build;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"one letter between spaces is dropped, two are kept trimmed",
       [](SnapshotBuilder& s, int, int p) { s.text(p, " a ", 1), s.text(p, " ab \n", 2); }, {"ab"}},
      {"a node index of -1 or n is dropped",
       [](SnapshotBuilder& s, int, int p) { s.text(-1, "minus", 1), s.text(2, "beyond", 2), s.text(p, "kept", 3); },
       {"kept"}},
      {"a text index outside the table or negative is dropped",
       [](SnapshotBuilder& s, int, int p) {
         s.text(p, "kept", 1);
         s.document["layout"]["nodeIndex"] += {p, p};
         s.document["layout"]["text"] += {-1, 500};
       },
       {"kept"}},
      {"runs sort by paint order, stable among equals",
       [](SnapshotBuilder& s, int, int p) { s.text(p, "late", 9), s.text(p, "first", 2), s.text(p, "second", 2); },
       {"first", "second", "late"}},
      {"runs beyond paintOrders get 0 and come first in layout order",
       [](SnapshotBuilder& s, int, int p) {
         // The two unpainted texts are added last but read as paint order 0, which puts them ahead
         // of the text painted at 5.
         s.text(p, "painted", 5), s.text(p, "unpainted one", std::nullopt), s.text(p, "unpainted two", std::nullopt);
       },
       {"unpainted one", "unpainted two", "painted"}},
      {"a grapheme cluster counts as one character",
       [](SnapshotBuilder& s, int, int p) { s.text(p, "e\u0301", 1), s.text(p, "\u00e9t\u00e9", 2); }, {"\u00e9t\u00e9"}},
  };
  // A new page for each case keeps texts and string indexes from leaking into the next.
  for (const Case& c : cases) {
    SnapshotBuilder page;
    int html = page.node(1, "HTML", -1);
    int p = page.node(2, "P", html);
    c.build(page, html, p);
    EXPECT_EQ(runTexts(page.index()), c.texts) << c.name;
  }
}

TEST(SnapshotFusionParse, ARunKnowsItsOwnerAndItsParent) {
  SnapshotBuilder page;
  int html = page.node(1, "HTML", -1);
  int p = page.node(2, "P", html);
  // The run belongs to the text node with id 3, and its parent, id 2, is the element P around it.
  int text = page.node(3, "#text", p);
  page.text(text, "inside", 4);
  page.text(html, "at the root", 5);
  Index index = page.index();
  ASSERT_EQ(index.textRuns.size(), 2u);
  EXPECT_EQ(index.textRuns[0].backendId, 3);
  EXPECT_EQ(index.textRuns[0].parentBackendId, 2);
  EXPECT_EQ(index.textRuns[0].paintOrder, 4);
  EXPECT_EQ(index.textRuns[1].parentBackendId, 1) << "a root's run keeps its own id";
}

TEST(SnapshotFusionParse, MalformedTablesReadAsEmpty) {
  // The documents break at different depths: no nodes at all, nodes that are not an object, a
  // column that is not an array, and a document that is itself an array.
  for (const json& document : {json::object(), json{{"nodes", 5}}, json{{"nodes", {{"backendNodeId", "x"}}}},
                               json::array()}) {
    Index index = parse(document, json::array({"HTML"}));
    EXPECT_TRUE(index.tagByBackendId.empty() && index.textRuns.empty() && index.attrsByBackendId.empty())
        << document;
  }
  SnapshotBuilder page;
  page.node(1, "HTML", -1);
  page.document["nodes"]["nodeName"][0] = 42;  // beyond the string table
  EXPECT_TRUE(page.index().tagByBackendId.empty());
}

// Both rows carry backend id 5. The second overwrites the tag and replaces the attribute map as a
// whole, without merging the two.
TEST(SnapshotFusionParse, ALaterRowOfTheSameBackendIdWins) {
  SnapshotBuilder page;
  int html = page.node(1, "HTML", -1);
  page.node(5, "SPAN", html, {"title", "old"});
  page.node(5, "B", html, {"title", "new"});
  Index index = page.index();
  EXPECT_EQ(index.tagByBackendId[5], "B");
  EXPECT_EQ(index.attrsByBackendId[5], (Attributes{{"title", "new"}}));
}

TEST(SnapshotFusionSummary, SamplesTheFirstThirtyRuns) {
  SnapshotBuilder page;
  int html = page.node(1, "HTML", -1);
  int p = page.node(2, "P", html);
  // Runs are added with paint orders 45 down to 1, so "run 1" as the first sample shows that
  // sorting comes before the cut. Sample 29 then has paint order 30, while the count still says
  // 45.
  for (int i = 45; i >= 1; --i) page.text(p, "run " + std::to_string(i), i);
  json summary = SnapshotFusion::summary(page.index());
  EXPECT_EQ(summary["text_run_count"], 45);
  EXPECT_EQ(summary["clickable_count"], 0);
  EXPECT_EQ(summary["attrs_count"], 0);
  ASSERT_EQ(summary["text_samples"].size(), 30u);
  EXPECT_EQ(summary["text_samples"][0],
            (json{{"text", "run 1"}, {"backend_id", 2}, {"parent_backend_id", 1}, {"paint_order", 1}}));
  EXPECT_EQ(summary["text_samples"][29]["paint_order"], 30);
  // An empty index must give an empty array here, not null.
  EXPECT_EQ(SnapshotFusion::summary(Index{})["text_samples"], json::array());
}

TEST(SnapshotFusionParse, ARecordedChromiumSnapshot) {
  auto recorded = base::parseJson(base::readFile(vexa::testing::testDataDir() + "/article_snapshot.json").value_or(""));
  ASSERT_TRUE(recorded);
  Index index = parse((*recorded)["documents"][0], (*recorded)["strings"]);
  std::optional<TextRun> paragraph;
  // The matching run is copied out of the loop. The text is expected to occur in the recorded
  // page, and the assertion below stops the test if it does not.
  for (const auto& run : index.textRuns)
    if (run.text.starts_with("The morning ferry")) paragraph = run;
  ASSERT_TRUE(paragraph);
  // Two lookups climb the tree: the run's parent is the P element, and that element's own parent
  // carries the article role.
  EXPECT_EQ(index.tagByBackendId[paragraph->parentBackendId], "P");
  EXPECT_EQ(index.attrsByBackendId[index.parentByBackendId[paragraph->parentBackendId]],
            (Attributes{{"role", "article"}}));
}

TEST(SnapshotFusionCapture, AsksForOneSnapshotAndReadsOnlyTheFirstDocument) {
  SnapshotBuilder first, second;
  // The inner call adds the node and returns its row, which the text then refers to. The second
  // document has no text, so reading it by mistake would leave the runs empty.
  first.text(first.node(1, "HTML", -1), "first page", 1);
  second.node(1, "IFRAME", -1);
  const json documents = {first.document, second.document};
  struct Case {
    const char* name;
    json reply;  // the result, or {"error": …} for a DevTools error
    bool indexed;
  };
  const Case cases[] = {
      {"two documents", {{"documents", documents}, {"strings", first.strings}}, true},
      {"a DevTools error", {{"error", {{"code", -32000}, {"message", "no"}}}}, false},
      {"no string table", {{"documents", documents}}, false},
      {"strings of another type", {{"documents", documents}, {"strings", "x"}}, false},
      {"no documents", {{"documents", json::array()}, {"strings", first.strings}}, false},
  };
  for (const Case& c : cases) {
    // A new server and client per case mean that the recorded commands belong to this case alone.
    // The handler captures c by reference, which works because the server does not outlive the
    // iteration.
    testing::FakeDevToolsServer server;
    server.setHandler([&](testing::FakeDevToolsServer::Peer& peer, const json& command) {
      // Other commands get an empty result, so the client is never left waiting for an answer to
      // them.
      if (command["method"] != "DOMSnapshot.captureSnapshot") return peer.reply(command["id"], json::object());
      if (c.reply.contains("error"))
        peer.sendText(json{{"id", command["id"]}, {"error", c.reply["error"]}}.dump());
      else
        peer.reply(command["id"], c.reply);
    });
    CDPClient client;
    ASSERT_TRUE(client.connect(server.webSocketURL()));
    auto index = capture(client);
    ASSERT_EQ(index.has_value(), c.indexed) << c.name;
    if (index) {
      EXPECT_EQ(runTexts(*index), std::vector<std::string>{"first page"});
      EXPECT_EQ(index->tagByBackendId[1], "HTML");
    }
    // Stays null if no snapshot was asked for, which fails the comparison. The parameters are
    // checked for the failing replies too, since the command goes out before the reply is judged.
    json asked;
    for (const json& command : server.receivedCommands())
      if (command["method"] == "DOMSnapshot.captureSnapshot") asked = command["params"];
    EXPECT_EQ(asked, (json{{"computedStyles", json::array()}, {"includePaintOrder", true}, {"includeDOMRects", false}}));
  }
}

}  // namespace
}  // namespace vexa::SnapshotFusion
