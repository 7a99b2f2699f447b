/*
 * Checks the node readers, the index and the two walks over hand-made node lists, above all over
 * lists that are malformed: wrong types, repeated ids, children that do not exist and links that
 * form a cycle. The walks are first tested alone, through walkOrder, subtreeStaticText and
 * breadcrumbFor. The last test then runs the operations built on such trees over cyclic lists,
 * where a missing stop would show as a test that hangs.
 */
#include <gtest/gtest.h>

#include "embedding/engine_test_support.h"
#include "filter/ax_container_builder.h"
#include "filter/ax_nodes_test_support.h"

namespace vexa::AXContainerBuilder {
namespace {

using testing::axNode;
using testing::focusable;
using testing::staticText;

std::vector<std::string> walkOrder(const json& nodes, const std::string& root) {
  NodeIndex tree = indexNodes(nodes);
  std::vector<std::string> visited;
  walkSubtree(root, tree.nodesById, [&](const json& node) { visited.emplace_back(nodeIdOf(node)); });
  return visited;
}

TEST(AXTreeNodes, RoleAndNameOfMalformedNodes) {
  struct Case {
    const char* name;
    json node;
    std::string role, label;
  };
  // The first node alone has the shape the readers accept, role and name as objects with a text
  // "value". The others must give empty text and not an exception.
  const Case cases[] = {
      {"well formed", axNode("1", "button", "Save"), "button", "Save"},
      {"plain strings", {{"role", "button"}, {"name", "Save"}}, "", ""},
      {"values of another type", {{"role", {{"value", 3}}}, {"name", {{"value", json::array()}}}}, "", ""},
      {"objects without value", {{"role", {{"type", "role"}}}, {"name", json::object()}}, "", ""},
      {"not an object", json::array({"role"}), "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roleOf(c.node), c.role) << c.name;
    EXPECT_EQ(nameOf(c.node), c.label) << c.name;
  }
}

TEST(AXTreeNodes, IndexOfDuplicateIdsAndParents) {
  // Node "3" appears twice and is listed by both "1" and "2", which tries both kinds of
  // overwriting. The id 9 is a number and the last node has none, so neither is indexed, their
  // child links are ignored, and three ids remain.
  json nodes = {axNode("1", "main", "", {"3"}),        axNode("2", "form", "", {"3"}),
                axNode("3", "button", "old"),          axNode("3", "button", "new"),
                {{"nodeId", 9}, {"childIds", {"1"}}}, {{"childIds", {"2"}}}};
  NodeIndex tree = indexNodes(nodes);
  EXPECT_EQ(tree.nodesById.size(), 3u);
  EXPECT_EQ(nameOf(*tree.nodesById.at("3")), "new") << "a later node replaces an earlier one";
  EXPECT_EQ(tree.parentById.at("3"), "2") << "the later parent wins";
  EXPECT_FALSE(tree.parentById.contains("1")) << "a node without a text id is no parent";
  EXPECT_FALSE(tree.parentById.contains("2"));
}

TEST(AXTreeWalk, VisitsInDocumentOrder) {
  struct Case {
    const char* name;
    json nodes;
    std::string root;
    std::vector<std::string> visited;
  };
  // A node is refused only while it is on the path above itself. That is why "s", under two
  // parents, appears twice, while "b", which lists its own ancestor "a", skips it and goes on to
  // "c".
  const Case cases[] = {
      {"pre-order, first child first",
       {axNode("r", "main", "", {"a", "b"}), axNode("a", "list", "", {"a1", "a2"}), axNode("b", "button"),
        axNode("a1", "listitem"), axNode("a2", "listitem")},
       "r",
       {"r", "a", "a1", "a2", "b"}},
      {"a child id no node carries is skipped with all under it",
       {axNode("r", "main", "", {"ghost", "b"}), axNode("b", "button")},
       "r",
       {"r", "b"}},
      {"a node listed by two parents is visited under each, with its subtree",
       {axNode("r", "main", "", {"a", "b"}), axNode("a", "list", "", {"s"}), axNode("b", "list", "", {"s"}),
        axNode("s", "link", "", {"t"}), staticText("t", "x")},
       "r",
       {"r", "a", "s", "t", "b", "s", "t"}},
      {"a root that is not in the tree", {axNode("r", "main")}, "nowhere", {}},
      {"a cycle of two ends", {axNode("a", "group", "", {"b"}), axNode("b", "group", "", {"a", "c"}), axNode("c", "link")},
       "a",
       {"a", "b", "c"}},
      {"a node listing itself ends", {axNode("a", "group", "", {"a", "b"}), axNode("b", "link")}, "a", {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(walkOrder(c.nodes, c.root), c.visited) << c.name;
}

TEST(AXTreeWalk, StaticTextOfASubtree) {
  json nodes = {axNode("r", "paragraph", "", {"t1", "e", "l"}), staticText("t1", "  Ferry "),
                staticText("e", ""), axNode("l", "link", "times", {"t2"}), staticText("t2", "times")};
  NodeIndex tree = indexNodes(nodes);
  // The two spaces in the middle are the trailing one of "  Ferry " and the joining one. The
  // link's own name is not read, only that of the text node below it.
  EXPECT_EQ(subtreeStaticText("r", tree.nodesById), "  Ferry  times") << "names untrimmed, empty ones add nothing";
  EXPECT_EQ(subtreeStaticText("e", tree.nodesById), "");
  EXPECT_EQ(subtreeStaticText("l", tree.nodesById), "times");
}

TEST(AXTreeWalk, Breadcrumbs) {
  json deep = testing::chain(60);
  NodeIndex deepTree = indexNodes(deep);
  std::string expected;
  // Fifty nodes counted from level 60 upwards end at level 11, so levels 0 to 10 are cut off.
  for (int level = 11; level <= 60; ++level) expected += (level > 11 ? " > level" : "level") + std::to_string(level);
  EXPECT_EQ(breadcrumbFor("60", deepTree.nodesById, deepTree.parentById), expected) << "the 50 innermost levels";
  EXPECT_EQ(breadcrumbFor("0", deepTree.nodesById, deepTree.parentById), "level0");

  json unnamed = {{{"nodeId", "r"}, {"childIds", {"g"}}}, {{"nodeId", "g"}, {"childIds", {"b"}}},
                  axNode("b", "button")};
  NodeIndex tree = indexNodes(unnamed);
  // The two nodes without a role are climbed through but give no segment.
  EXPECT_EQ(breadcrumbFor("b", tree.nodesById, tree.parentById), "button");
  EXPECT_EQ(breadcrumbFor("missing", tree.nodesById, tree.parentById), "");

  json cyclic = {axNode("a", "group", "", {"b"}), axNode("b", "list", "", {"a"})};
  NodeIndex loop = indexNodes(cyclic);
  std::string looped = breadcrumbFor("a", loop.nodesById, loop.parentById);
  // Fifty segments have 49 separators between them.
  EXPECT_EQ(countOf(looped, " > "), 49u) << "a cycle stops at 50 segments";
}

// Every operation over a list whose child links form a cycle returns.
TEST(AXTreeWalk, CyclicListsEnd) {
  // The cycle runs from "p" to "m" and back. From either start the text "t" lies below the one
  // paragraph and is collected once, which gives one line, and "b" is the one focusable item.
  json nodes = {axNode("p", "paragraph", "", {"m"}), axNode("m", "main", "", {"b", "p", "t"}),
                focusable(axNode("b", "button", "Go")), staticText("t", "A line of text in a loop")};
  for (const char* root : {"p", "m"}) {
    EXPECT_EQ(buildLines(testing::noModel(), nodes, root, std::nullopt, 10, nullptr).size(), 1u) << root;
    EXPECT_EQ(drillItems(testing::noModel(), testing::noClasses(), nodes, root, std::nullopt, 10, nullptr).size(), 1u)
        << root;
  }
  json groups = {axNode("a", "group", "", {"b"}), axNode("b", "group", "", {"a"})};
  NodeIndex tree = indexNodes(groups);
  // Neither "nowhere" nor "elsewhere" is on the loop, so the climb never meets what it looks for
  // and has to end some other way.
  EXPECT_FALSE(hasTextAncestor("a", tree.parentById, tree.nodesById, "nowhere"));
  EXPECT_FALSE(isInsideLandmark("a", tree.parentById, {"elsewhere"}));
  EXPECT_EQ(buildContainers(testing::noModel(), nodes, std::nullopt, 5).size(), 1u);
  json many = json::array();
  std::vector<std::string> items;
  // Sixty items with one link each hang under "list", whose last child "top" has "list" as its own
  // child. The single container expected shows that the loop neither repeats the list nor hides
  // it.
  for (int i = 0; i < 60; ++i) {
    items.push_back("i" + std::to_string(i));
    many.push_back(axNode(items.back(), "listitem", "", {"l" + std::to_string(i)}));
    many.push_back(axNode("l" + std::to_string(i), "link", "Result " + std::to_string(i)));
  }
  items.push_back("top");  // the list lists its own ancestor
  many.push_back(axNode("list", "list", "", items));
  many.push_back(axNode("top", "group", "", {"list"}));
  json containers = buildContainers(testing::noModel(), many, std::nullopt, 5);
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(containers[0]["name"], "search_results");
}

}  // namespace
}  // namespace vexa::AXContainerBuilder
