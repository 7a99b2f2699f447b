/*
 * Checks which lines buildLines makes of an accessibility node list, a page snapshot's text runs
 * and extra lines handed in. The helpers build the input from plain strings, and texts reduces the
 * result to "source:text", so a table of cases compares source, wording and order at once. Tree
 * lines come first, then runs, then extras, and a later source loses what is already there. The
 * last tests look at breadcrumbs and at ranking by a query.
 */
#include <gtest/gtest.h>

#include "base/file_util.h"
#include "base/test_paths.h"
#include "filter/ax_container_builder.h"
#include "filter/ax_nodes_test_support.h"

namespace vexa::AXContainerBuilder {
namespace {

using testing::axNode;
using testing::staticText;

// Cuts the last piece at length, so repeated("Stay whole. ", 200) ends in "Stay who". The piece
// must not be empty, or the text never grows and the loop never ends.
std::string repeated(const std::string& piece, size_t length) {
  std::string text;
  while (text.size() < length) text += piece;
  return text.substr(0, length);
}

// A page root holding one paragraph per text.
json paragraphs(const std::vector<std::string>& texts) {
  json nodes = json::array();
  std::vector<std::string> children;
  for (size_t i = 0; i < texts.size(); ++i) children.push_back("p" + std::to_string(i));
  nodes.push_back(axNode("root", "RootWebArea", "", children, 1));
  for (size_t i = 0; i < texts.size(); ++i) {
    nodes.push_back(axNode("p" + std::to_string(i), "paragraph", "", {"t" + std::to_string(i)}, 100 + i));
    nodes.push_back(staticText("t" + std::to_string(i), texts[i]));
  }
  return nodes;
}

SnapshotFusion::Index runs(const std::vector<std::pair<std::string, int64_t>>& texts) {
  SnapshotFusion::Index index;
  int64_t order = 0;
  // The braced list is evaluated from left to right, so 5000 + order still sees the old value: the
  // first run gets id 5000 and order 1, the second 5001 and 2.
  for (const auto& [text, parent] : texts) index.textRuns.push_back({text, 5000 + order, parent, ++order});
  return index;
}

std::vector<std::string> texts(const json& lines) {
  std::vector<std::string> out;
  for (const json& line : lines) out.push_back(line["source"].get<std::string>() + ":" + line["text"].get<std::string>());
  return out;
}

TEST(AXReadableLines, WhatBecomesALine) {
  const std::string sentences = repeated("Short one. ", 110) + "Long enough sentence here.";  // 201+
  struct Case {
    const char* name;
    json nodes;
    std::optional<std::string> container;
    int limit;
    std::vector<std::string> lines;
  };
  // Once squeezed, the 201 case comes to 6 + 6 * 31 + 23 = 215 characters and is split, while 300
  // characters of "word " lose their last space and stay one line of 299. In container "c" both
  // the cell and the paragraph below it give a line, hence "Inside the cell" twice.
  const Case cases[] = {
      {"texts of 9 and 10 characters", paragraphs({"123456789", "1234567890"}), std::nullopt, 10, {"ax:1234567890"}},
      {"white space squeezed and trimmed", paragraphs({"  Ferry\n\n  times \t today "}), std::nullopt, 10,
       {"ax:Ferry times today"}},
      {"200 characters stay whole", paragraphs({repeated("Stay whole. ", 200)}), std::nullopt, 10,
       {"ax:" + repeated("Stay whole. ", 200)}},
      {"201 characters split into sentences, short ones dropped",
       paragraphs({"Tiny. " + repeated("A long sentence about ferries! ", 31 * 6) + "  Why not?  And then this."}),
       std::nullopt, 50, {}},
      {"more than 200 characters without a sentence end stay one line", paragraphs({repeated("word ", 300)}),
       std::nullopt, 10, {"ax:" + repeated("word ", 300).substr(0, 299)}},
      {"a paragraph inside a cell gives one cell line",
       {axNode("r", "table", "", {"c"}), axNode("c", "cell", "", {"p"}), axNode("p", "paragraph", "", {"t"}),
        staticText("t", "North pier, platform two")},
       std::nullopt, 10, {"ax:North pier, platform two"}},
      {"a container reads its own subtree: its own text role stops no node below it",
       {axNode("r", "main", "", {"h", "c"}), axNode("h", "heading", "", {"t1"}), staticText("t1", "Outside the cell"),
        axNode("c", "cell", "", {"p"}), axNode("p", "paragraph", "", {"t2"}), staticText("t2", "Inside the cell")},
       "c", 10, {"ax:Inside the cell", "ax:Inside the cell"}},
      {"a container that is not in the tree", paragraphs({"1234567890"}), "nowhere", 10, {}},
      {"a first node without a text id", {{{"nodeId", 1}, {"childIds", {"p"}}}, axNode("p", "paragraph", "", {"t"}),
                                          staticText("t", "Never read at all")},
       std::nullopt, 10, {}},
      {"limit 0", paragraphs({"1234567890"}), std::nullopt, 0, {}},
      {"a negative limit counts as 0", paragraphs({"1234567890"}), std::nullopt, -3, {}},
      {"a limit beyond the lines", paragraphs({"First line here", "Second line here"}), std::nullopt, 99,
       {"ax:First line here", "ax:Second line here"}},
  };
  for (const Case& c : cases) {
    json lines = buildLines(testing::noModel(), c.nodes, c.container, std::nullopt, c.limit, nullptr);
    // This case leaves its own list empty and gets its expectation here, found by the first three
    // characters of its name. Under another name it would be compared with the empty list.
    if (std::string(c.name).starts_with("201")) {
      std::vector<std::string> expected(6, "ax:A long sentence about ferries!");
      expected.push_back("ax:And then this.");  // "Tiny." and "Why not?" are too short
      EXPECT_EQ(texts(lines), expected) << c.name;
      continue;
    }
    EXPECT_EQ(texts(lines), c.lines) << c.name;
  }
}

// A sentence ends at ".", "!" or "?" only where white space or the end of the text follows, so
// "3.14" and "pi.Next" stay in one piece. The white space between sentences belongs to neither.
TEST(AXReadableLines, SplitSentences) {
  EXPECT_EQ(splitSentences("One. Two!  Three?\tFour"), (std::vector<std::string>{"One.", "Two!", "Three?", "Four"}));
  EXPECT_EQ(splitSentences("No end here. "), (std::vector<std::string>{"No end here."}));
  EXPECT_EQ(splitSentences("3.14 is pi.Next"), (std::vector<std::string>{"3.14 is pi.Next"}));
  EXPECT_EQ(splitSentences(""), (std::vector<std::string>{}));
}

TEST(AXReadableLines, DomRunsAndExtraLines) {
  json page = paragraphs({"Ferry timetable today"});
  using Extra = ExtraLine;
  struct Case {
    const char* name;
    SnapshotFusion::Index snapshot;
    std::vector<ExtraLine> extras;
    std::vector<std::string> lines;
  };
  // Runs and extras are dropped by different rules. A run goes when it equals an earlier line
  // regardless of case, so one that merely contains the tree line stays. An extra goes when either
  // text contains the other. "z" is in no earlier line, so it is dropped for its length.
  const Case cases[] = {
      {"equal but for case dropped, containing kept",
       runs({{"FERRY TIMETABLE TODAY", 1}, {"The ferry timetable today is late", 1}}),
       {},
       {"ax:Ferry timetable today", "dom:The ferry timetable today is late"}},
      {"two runs of one text give one line", runs({{"Pier two", 1}, {"pier TWO", 1}}), {},
       {"ax:Ferry timetable today", "dom:Pier two"}},
      {"runs of 1 and 401 characters dropped", runs({{"x", 1}, {repeated("y", 401), 1}, {"ok", 1}}), {},
       {"ax:Ferry timetable today", "dom:ok"}},
      {"extra lines contained either way are dropped",
       {},
       {Extra("timetable", "ocr", "ocr"), Extra("Ferry timetable today and tomorrow", "ocr", "ocr"),
        Extra("  Harbour map  ", "screen > top", "ocr"), Extra("harbour MAP", "x", "ocr"), Extra("z", "x", "ocr")},
       {"ax:Ferry timetable today", "ocr:Harbour map"}},
  };
  for (const Case& c : cases) {
    json lines = buildLines(testing::noModel(), page, std::nullopt, std::nullopt, 50, &c.snapshot, c.extras);
    EXPECT_EQ(texts(lines), c.lines) << c.name;
  }
  std::vector<std::pair<std::string, int64_t>> many;
  for (int i = 0; i < 250; ++i) many.emplace_back("run " + std::to_string(i), 1);
  auto snapshot = runs(many);
  std::vector<ExtraLine> extras;
  // The closing "!" keeps the extras apart: "extra 1" is part of "extra 10" and would drop it,
  // while "extra 1!" is not part of "extra 10!". Runs need no such mark, as containing is no
  // reason to drop them.
  for (int i = 0; i < 150; ++i) extras.emplace_back("extra " + std::to_string(i) + "!", "", "ocr");
  json capped = buildLines(testing::noModel(), page, std::nullopt, std::nullopt, 1000, &snapshot, extras);
  // One tree line, 200 of the 250 runs and 100 of the 150 extras. The limit of 1000 is above that
  // sum, so the cuts come from a cap on each source.
  EXPECT_EQ(capped.size(), 1u + 200u + 100u);
  EXPECT_EQ(capped[300], (json{{"text", "extra 99!"}, {"role", "text"}, {"breadcrumb", ""}, {"source", "ocr"}}));
}

TEST(AXReadableLines, DomRunsOfAContainer) {
  json nodes = {axNode("root", "RootWebArea", "", {"nav", "main"}, 1), axNode("nav", "navigation", "", {}, 2),
                axNode("main", "main", "", {"g"}, 3), axNode("g", "generic", "", {}, 4),
                axNode("bare", "region", "", {"x"}), axNode("x", "group")};
  nodes[0]["childIds"].push_back("bare");
  auto snapshot = runs({{"in the navigation", 2}, {"in the main part", 4}, {"elsewhere", 99}});
  // No node has the backend id 77, so the run can count as part of "main" only through its own id
  // 4, which is that of "g" below it.
  snapshot.textRuns[1].parentBackendId = 77;
  snapshot.textRuns[1].backendId = 4;  // the run's own node is in the container
  EXPECT_EQ(texts(buildLines(testing::noModel(), nodes, "main", std::nullopt, 10, &snapshot)),
            (std::vector<std::string>{"dom:in the main part"}));
  // Neither "bare" nor its child "x" carries a backend id, so there is nothing to match the runs
  // against.
  EXPECT_EQ(texts(buildLines(testing::noModel(), nodes, "bare", std::nullopt, 10, &snapshot)).size(), 3u)
      << "a container without backend ids reads the whole page's runs";
}

TEST(AXReadableLines, DomBreadcrumbOfARecordedPage) {
  auto recorded = base::parseJson(base::readFile(vexa::testing::testDataDir() + "/article_snapshot.json").value_or(""));
  ASSERT_TRUE(recorded);
  auto index = SnapshotFusion::parse((*recorded)["documents"][0], (*recorded)["strings"]);
  // The tree is one empty root, so the lines looked at here can come only from the snapshot's
  // runs.
  json lines = buildLines(testing::noModel(), json::array({axNode("empty", "RootWebArea")}), std::nullopt, std::nullopt,
                          50, &index);
  std::map<std::string, std::string> crumbs;
  for (const json& line : lines) crumbs[line["text"]] = line["breadcrumb"];
  EXPECT_EQ(crumbs["The morning ferry leaves the north pier at seven and returns before noon."],
            "body > main > div[article] > p");
  EXPECT_EQ(crumbs["Departure pier"], "table > tbody > tr > th") << "four segments at most";
  int64_t paragraph = 0;
  for (const auto& run : index.textRuns)
    if (run.text.starts_with("The morning")) paragraph = run.parentBackendId;
  // The cut is made at the outer end: 2 keeps the two innermost segments, 50 is more than the path
  // has and shows it whole, and an id that no node carries gives an empty breadcrumb.
  EXPECT_EQ(domBreadcrumb(paragraph, index, 2), "div[article] > p");
  EXPECT_EQ(domBreadcrumb(paragraph, index, 50), "#document > html > body > main > div[article] > p");
  EXPECT_EQ(domBreadcrumb(-5, index, 4), "");
}

TEST(AXReadableLines, RankedByTheQuery) {
  json page = paragraphs({"The ferry leaves the north pier", "Parking near the harbour", "Ferry tickets for the north",
                          "Weather at sea today", "A cafe on the pier"});
  struct Case {
    const char* name;
    std::optional<std::string> query;
    int limit;
    std::vector<std::string> lines;
  };
  // Two texts hold both "north" and "ferry", so their hits tie and the embedding puts the third
  // text before the first. The limit is applied after ranking, which is how the fourth text can be
  // the single result for "at sea".
  const Case cases[] = {
      {"lines by their hits, then by embedding", "north ferry", 2,
       {"ax:Ferry tickets for the north", "ax:The ferry leaves the north pier"}},
      {"no query word in any line keeps the made order", "zebra crossing", 2,
       {"ax:The ferry leaves the north pier", "ax:Parking near the harbour"}},
      {"words under 3 characters rank the first lines by embedding", "at sea", 1, {"ax:Weather at sea today"}},
      {"an empty query keeps the made order", "", 1, {"ax:The ferry leaves the north pier"}},
  };
  testing::BagOfWordsEngine engine;
  for (const Case& c : cases)
    EXPECT_EQ(texts(buildLines(engine, page, std::nullopt, c.query, c.limit, nullptr)), c.lines) << c.name;
}

// The second text holds both query words and still does not move up, so without a ready engine the
// word hits are not used either. The limit of 1 makes the kept order visible.
TEST(AXReadableLines, WithoutAReadyEngineTheMadeOrderStays) {
  json page = paragraphs({"Parking near the harbour", "Ferry tickets for the north"});
  EXPECT_EQ(texts(buildLines(testing::noModel(), page, std::nullopt, "ferry north", 1, nullptr)),
            (std::vector<std::string>{"ax:Parking near the harbour"}));
}

}  // namespace
}  // namespace vexa::AXContainerBuilder
