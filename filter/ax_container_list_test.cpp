/*
 * Tests the container list from end to end and containerText on its own. resultsPage generates
 * pages whose counts sit on either side of each threshold for the synthetic record, while the
 * other tests spell out small node lists by hand. Most cases reduce the result to "role:id"
 * strings through names, which checks both the selection and the order. The engine from noModel
 * leaves records in list order, and BagOfWordsEngine gives the ranking test scores that depend on
 * shared words.
 */
#include <gtest/gtest.h>

#include "filter/ax_container_builder.h"
#include "filter/ax_nodes_test_support.h"

namespace vexa::AXContainerBuilder {
namespace {

using testing::axNode;

// A page with `inside` buttons in a main landmark and `outside` links
// spread over the items of one list outside every landmark.
json resultsPage(int inside, int outside, int listItems) {
  // listItems must be positive when outside is, because links are dealt out with a modulo. The
  // main landmark exists even with no buttons in it, so main:main is expected in every case of the
  // table below.
  json nodes = json::array();
  std::vector<std::string> mainChildren, items;
  for (int i = 0; i < inside; ++i) mainChildren.push_back("b" + std::to_string(i));
  for (int i = 0; i < listItems; ++i) items.push_back("item" + std::to_string(i));
  nodes.push_back(axNode("root", "RootWebArea", "Results", {"main", "list"}));
  nodes.push_back(axNode("main", "main", "", mainChildren));
  for (int i = 0; i < inside; ++i) nodes.push_back(axNode("b" + std::to_string(i), "button", "Filter " + std::to_string(i)));
  nodes.push_back(axNode("list", "list", "", items));
  std::vector<std::vector<std::string>> links(listItems);
  // Dealing in turn gives item0 the links l0, l10, l20 and so on when there are 10 items, which
  // fixes the sample names expected later.
  for (int i = 0; i < outside; ++i) links[i % listItems].push_back("l" + std::to_string(i));
  for (int i = 0; i < listItems; ++i) nodes.push_back(axNode(items[i], "listitem", "", links[i]));
  for (int i = 0; i < outside; ++i) nodes.push_back(axNode("l" + std::to_string(i), "link", "Result " + std::to_string(i)));
  return nodes;
}

std::vector<std::string> names(const json& containers) {
  std::vector<std::string> out;
  for (const json& c : containers) out.push_back(c["role"].get<std::string>() + ":" + c["ax_node_id"].get<std::string>());
  return out;
}

TEST(AXContainerList, TheSyntheticSearchResults) {
  struct Case {
    const char* name;
    int inside, outside, listItems;
    std::vector<std::string> containers;
  };
  // The rows isolate one threshold at a time: 49 against 50 interactive nodes, 30 of 60 against 30
  // of 59 outside, and 7 against 8 children leading to outside links. In the 7-item row the other
  // two tests pass, with 50 nodes and 49 outside, so the child minimum alone rejects it.
  const Case cases[] = {
      {"49 interactive nodes, none in a landmark", 0, 49, 10, {"main:main"}},
      {"50, all outside, on one list", 0, 50, 10, {"main:main", "region:list"}},
      {"exactly half outside", 30, 30, 10, {"main:main"}},
      {"just over half outside", 29, 30, 10, {"main:main", "region:list"}},
      // Seven links an item, so that no item holds 8 qualifying children itself.
      {"a list of 7 items", 1, 49, 7, {"main:main"}},
      {"a list of 8 items", 0, 56, 8, {"main:main", "region:list"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        names(buildContainers(testing::noModel(), resultsPage(c.inside, c.outside, c.listItems), std::nullopt, 10)),
        c.containers)
        << c.name;

  // Index 1, because the synthetic record follows the landmark when there is no query.
  json synthetic = buildContainers(testing::noModel(), resultsPage(0, 50, 10), std::nullopt, 10)[1];
  EXPECT_EQ(synthetic["name"], "search_results");
  EXPECT_EQ(synthetic["synthetic"], true);
  // The 10 list items are direct children; the 50 links below them show up in interactive_count
  // instead.
  EXPECT_EQ(synthetic["child_count"], 10);
  EXPECT_EQ(synthetic["interactive_count"], 50);
  EXPECT_EQ(synthetic["breadcrumb"], "RootWebArea > list") << "the chosen node's own";
  // The walk goes through item0 before item1, so all five samples come from the first item's
  // links.
  EXPECT_EQ(synthetic["sample_child_names"], (json{"Result 0", "Result 10", "Result 20", "Result 30", "Result 40"}));
}

TEST(AXContainerList, LandmarkRecords) {
  // The unnamed textbox f1 is counted as interactive but missing from the sample names. Node x has
  // no role and lands in the histogram under the empty string. Three interactive nodes are far
  // below 50, so no synthetic record can appear.
  json nodes = {axNode("root", "RootWebArea", "", {"main"}),
                axNode("main", "main", "Content", {"h", "form", "x"}),
                axNode("h", "heading", "Booking"),
                axNode("form", "form", "Book", {"f1", "f2", "f3"}),
                axNode("f1", "textbox", ""),
                axNode("f2", "textbox", "Name"),
                axNode("f3", "button", "Send"),
                {{"role", {{"value", "navigation"}}}},  // a landmark without an id gives none
                {{"nodeId", "x"}}};
  json containers = buildContainers(testing::noModel(), nodes, std::nullopt, 10);
  // The form nested in main gets a record of its own, and its nodes are counted in both.
  ASSERT_EQ(names(containers), (std::vector<std::string>{"main:main", "form:form"}));
  EXPECT_EQ(containers[0], (json{{"ax_node_id", "main"},
                                 {"role", "main"},
                                 {"name", "Content"},
                                 {"child_count", 3},
                                 {"interactive_count", 3},
                                 {"child_role_histogram",
                                  {{"", 1}, {"main", 1}, {"heading", 1}, {"form", 1}, {"textbox", 2}, {"button", 1}}},
                                 {"sample_child_names", {"Name", "Send"}},
                                 {"sample_headings", {"Booking"}},
                                 {"breadcrumb", "RootWebArea > main"}}));
  EXPECT_EQ(containers[1]["breadcrumb"], "RootWebArea > main > form");
  EXPECT_EQ(buildContainers(testing::noModel(), nodes, std::nullopt, 1).size(), 1u);
  // A negative limit acts like 0 instead of lifting the limit.
  EXPECT_EQ(buildContainers(testing::noModel(), nodes, std::nullopt, -1).size(), 0u);

  NodeIndex tree = indexNodes(nodes);
  // nodes[6] is the button f3, digested directly although its role is not a landmark.
  json button = containerDigest(nodes[6], tree.nodesById, tree.parentById, false);
  EXPECT_EQ(button["interactive_count"], 1) << "an interactive container counts itself";
  EXPECT_FALSE(button.contains("synthetic"));
}

TEST(AXContainerList, RankedByTheQuery) {
  // The main landmark has no name, so the ferry query can reach it only through its sample
  // heading.
  json nodes = {axNode("root", "RootWebArea", "", {"nav", "main", "foot"}),
                axNode("nav", "navigation", "Site menu", {"a"}),
                axNode("a", "link", "Home"),
                axNode("main", "main", "", {"h"}),
                axNode("h", "heading", "Ferry timetable"),
                axNode("foot", "contentinfo", "Contact and legal")};
  testing::BagOfWordsEngine engine;
  EXPECT_EQ(names(buildContainers(engine, nodes, "timetable of the ferry", 1)),
            (std::vector<std::string>{"main:main"}));
  // Only the last landmark shares a word with this query. The other two tie, so navigation stays
  // ahead of main.
  EXPECT_EQ(names(buildContainers(engine, nodes, "contact", 3)),
            (std::vector<std::string>{"contentinfo:foot", "navigation:nav", "main:main"}))
      << "equal scores keep the list order";
  // With no query even a working engine leaves the list order alone, and the limit cuts the tail.
  EXPECT_EQ(names(buildContainers(engine, nodes, std::nullopt, 2)),
            (std::vector<std::string>{"navigation:nav", "main:main"}));
}

TEST(AXContainerList, ContainerText) {
  struct Case {
    json record;
    std::string text;
  };
  // Headings win over child names when both exist, and an empty heading list falls back to the
  // names. A missing role leaves the space that precedes the name, as the last row shows.
  const Case cases[] = {
      {{{"role", "main"}, {"name", "Content"}, {"sample_headings", {"A", "B"}}, {"sample_child_names", {"x"}}},
       "main Content A, B"},
      {{{"role", "form"}, {"name", ""}, {"sample_headings", json::array()}, {"sample_child_names", {"Name", "Send"}}},
       "form Name, Send"},
      {{{"role", ""}, {"name", ""}}, ""},
      {{{"name", "Only a name"}}, " Only a name"},
  };
  for (const Case& c : cases) EXPECT_EQ(containerText(c.record), c.text) << c.record;
}

}  // namespace
}  // namespace vexa::AXContainerBuilder
