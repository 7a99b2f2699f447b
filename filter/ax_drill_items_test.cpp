/*
 * Tests item collection, labelling, ranking and the JSON records, plus the small predicates behind
 * them. The collection table runs whole node lists through drillItems with one shared snapshot and
 * compares "id description" strings, so a single expectation covers selection, effective role,
 * label and order. Nodes join that snapshot by the backend id given as the last argument of
 * axNode. Classes come from a DOMClassifierHost filled by hand or from noClasses, and ranking uses
 * either the unready noModel engine or BagOfWordsEngine.
 */
#include <gtest/gtest.h>

#include "filter/ax_container_builder.h"
#include "filter/ax_nodes_test_support.h"
#include "filter/dom_classifier_host.h"

namespace vexa::AXContainerBuilder {
namespace {

using testing::axNode;
using testing::focusable;
using testing::staticText;

// Works only on records that have both keys; at() is not used, so the keys are taken for granted.
std::vector<std::string> described(const json& items) {
  std::vector<std::string> out;
  for (const json& item : items) out.push_back(item["ax_node_id"].get<std::string>() + " " + item["description"].get<std::string>());
  return out;
}

// DIV 40 clickable with an aria-label of blanks and a title; INPUT 41 with
// only a class; INPUT 42 a checkbox; 43 a clickable node in no attribute map.
SnapshotFusion::Index snapshot() {
  // The ids are chosen so that one source decides at a time. 41 has an attribute map without type
  // or placeholder, which leaves its tag to decide; 43 has the same tag but no map. The blank
  // aria-label on 40 forces the label search on to the title.
  SnapshotFusion::Index index;
  index.clickableBackendIds = {40, 43, 50};
  index.tagByBackendId = {{40, "DIV"}, {41, "INPUT"}, {42, "input"}, {43, "INPUT"}, {50, "BUTTON"}};
  index.attrsByBackendId = {{40, {{"aria-label", "  "}, {"title", " Close dialog "}, {"class", "x"}}},
                            {41, {{"class", "field"}}},
                            {42, {{"type", "checkbox"}}},
                            {50, {{"data-action", "save"}, {"aria-pressed", "false"}, {"type", "submit"}, {"id", "s"}}}};
  return index;
}

TEST(AXDrillItems, WhatBecomesAnItem) {
  struct Case {
    const char* name;
    json nodes;  // the first is the container
    std::vector<std::string> items;
  };
  // One character over the label limit and exactly on it.
  const std::string longText(121, 'x'), text120(120, 'y');
  // The container is the node with id c in every row, and it is walked like the others. It appears
  // in the expected items only where it qualifies itself, as the named button in the first row
  // does.
  const Case cases[] = {
      {"a container that is a named button is the first item",
       {axNode("c", "button", "Save all", {"l"}), axNode("l", "link", "Help")},
       {"c Click \"Save all\" button", "l Go to \"Help\" link"}},
      {"a focusable generic over a link yields only the link",
       {axNode("c", "group", "", {"g"}), focusable(axNode("g", "generic", "", {"l"})), axNode("l", "link", "Home")},
       {"l Go to \"Home\" link"}},
      {"a focusable generic over static text is labelled by it",
       {axNode("c", "group", "", {"g"}), focusable(axNode("g", "generic", "", {"t"})), staticText("t", " Menu ")},
       {"g Menu (generic)"}},
      {"focusable false, and a heading that is neither focusable nor clickable",
       {axNode("c", "group", "", {"g", "h"}), focusable(axNode("g", "generic", "Off"), false),
        axNode("h", "heading", "Title")},
       {}},
      {"a snapshot-clickable generic labelled by its title",
       {axNode("c", "group", "", {"d"}), axNode("d", "generic", "", {}, 40)},
       {"d Click \"Close dialog\" button"}},
      {"an INPUT with only a class is a text field",
       {axNode("c", "group", "", {"i"}), focusable(axNode("i", "generic", "Code", {}, 41))},
       {"i Fill \"Code\" text field"}},
      {"an INPUT checkbox is a form field by its tag",
       {axNode("c", "group", "", {"k"}), axNode("k", "generic", "Agree", {}, 42)}, {"k Fill \"Agree\" text field"}},
      {"an INPUT without an attribute map is no form field",
       {axNode("c", "group", "", {"n"}), axNode("n", "generic", "Plain", {}, 43)}, {"n Click \"Plain\" button"}},
      {"121 characters of static text give nothing, 120 a label",
       {axNode("c", "group", "", {"g1", "g2"}), focusable(axNode("g1", "generic", "", {"t1"})),
        staticText("t1", longText), focusable(axNode("g2", "generic", "", {"t2"})), staticText("t2", text120)},
       {"g2 " + text120 + " (generic)"}},
      {"an option and an unknown focusable role",
       {axNode("c", "listbox", "", {"o", "r"}), axNode("o", "option", "Blue"), focusable(axNode("r", "row", "Row 1"))},
       {"o Pick \"Blue\"", "r Row 1 (row)"}},
  };
  // Passed to every row, though it affects only nodes whose backend id it knows. Rows without such
  // an id test the node properties alone.
  auto index = snapshot();
  for (const Case& c : cases)
    EXPECT_EQ(described(drillItems(testing::noModel(), testing::noClasses(), c.nodes, "c", std::nullopt, 20, &index)),
              c.items)
        << c.name;

  // The same node as in the INPUT row above. There it became a text field; without the snapshot it
  // is kept for being focusable and stays generic.
  json lone = {axNode("c", "group", "", {"i"}), focusable(axNode("i", "generic", "Code", {}, 41))};
  EXPECT_EQ(described(drillItems(testing::noModel(), testing::noClasses(), lone, "c", std::nullopt, 20, nullptr)),
            (std::vector<std::string>{"i Code (generic)"}))
      << "without a snapshot nothing is a form field";
  // A zero or negative limit, an unknown container and an empty node list all give an empty array,
  // not null.
  EXPECT_EQ(drillItems(testing::noModel(), testing::noClasses(), lone, "c", std::nullopt, 0, &index), json::array());
  EXPECT_EQ(drillItems(testing::noModel(), testing::noClasses(), lone, "c", std::nullopt, -2, &index), json::array());
  EXPECT_EQ(drillItems(testing::noModel(), testing::noClasses(), lone, "missing", std::nullopt, 5, &index),
            json::array());
  EXPECT_EQ(drillItems(testing::noModel(), testing::noClasses(), json::array(), "c", std::nullopt, 5, &index),
            json::array());
}

TEST(AXDrillItems, RecordsCarryClickDataAndClass) {
  // Backend id 51 is not in the snapshot, so the second button shows a record with no clickable or
  // data keys.
  json nodes = {axNode("c", "form", "", {"s", "d"}), axNode("s", "button", "Save", {}, 50),
                axNode("d", "button", "Delete", {}, 51)};
  DOMClassifierHost classifier;
  // The two confidences sit on either side of the accepted minimum, with 0.65 itself accepted.
  classifier.replaceFeaturePredictions({{"s", {"save_action", 0.65f}}, {"d", {"dismiss_action", 0.6499f}}});
  auto index = snapshot();
  json items = drillItems(testing::noModel(), classifier, nodes, "c", std::nullopt, 5, &index);
  ASSERT_EQ(items.size(), 2u);
  // The comparison is on the whole object, so an extra key fails it too. The snapshot's id
  // attribute is missing from data because isDataAttribute refuses it, while type passes.
  EXPECT_EQ(items[0], (json{{"ax_node_id", "s"},
                            {"role", "button"},
                            {"label", "Save"},
                            {"description", "Click \"Save\" button"},
                            {"breadcrumb", "form > button"},
                            {"class", "save_action"},
                            {"class_conf", static_cast<double>(0.65f)},
                            {"clickable", true},
                            {"data", {{"data-action", "save"}, {"aria-pressed", "false"}, {"type", "submit"}}}}));
  // No class and no class_conf: a weak prediction leaves both keys out instead of reporting a low
  // value.
  EXPECT_EQ(items[1], (json{{"ax_node_id", "d"},
                            {"role", "button"},
                            {"label", "Delete"},
                            {"description", "Click \"Delete\" button"},
                            {"breadcrumb", "form > button"}}))
      << "0.6499 is below the confidence the readers accept";
}

TEST(AXDrillItems, ClassTaggedText) {
  DOMClassifierHost classifier;
  // A fully confident prediction is stored under the empty id on purpose, so the second check
  // fails if the lookup is made for a node without an id.
  classifier.replaceFeaturePredictions({{"a", {"cart_action", 0.9f}}, {"", {"heading", 1.0f}}});
  // The underscore in cart_action turns into a space in the tagged text.
  EXPECT_EQ(classTaggedText(classifier, "button Add", "a"), "button Add \u00B7 cart action");
  EXPECT_EQ(classTaggedText(classifier, "heading Top", ""), "heading Top") << "an empty id has no prediction";
  // No prediction is stored for b, so the text comes back unchanged.
  EXPECT_EQ(classTaggedText(classifier, "link Home", "b"), "link Home");
}

TEST(AXDrillItems, RankedByTheIntent) {
  // The unnamed form c gives no item, which leaves a, b, x and y in walk order. The matching
  // button is second, so a result that puts it first can come only from ranking.
  json nodes = {axNode("c", "form", "", {"a", "b", "x", "y"}), axNode("a", "link", "Opening hours"),
                axNode("b", "button", "Add to basket"), axNode("x", "link", "Terms"), axNode("y", "link", "Privacy")};
  std::vector<std::string> walkOrder = {"a Go to \"Opening hours\" link", "b Click \"Add to basket\" button"};
  // An intent is given, but without embeddings the order stays that of the walk and the limit
  // takes the first two.
  EXPECT_EQ(described(drillItems(testing::noModel(), testing::noClasses(), nodes, "c", "basket", 2, nullptr)),
            walkOrder)
      << "the engine is not ready";
  testing::BagOfWordsEngine engine;
  // With a limit of 1 the button is returned although the link comes earlier in the walk, which
  // shows that ranking happens before the cut.
  EXPECT_EQ(described(drillItems(engine, testing::noClasses(), nodes, "c", "basket", 1, nullptr)),
            (std::vector<std::string>{"b Click \"Add to basket\" button"}));
  // No item contains this word, so all four tie and the first three are kept in walk order.
  EXPECT_EQ(described(drillItems(engine, testing::noClasses(), nodes, "c", "zebra", 3, nullptr)),
            (std::vector<std::string>{"a Go to \"Opening hours\" link", "b Click \"Add to basket\" button",
                                      "x Go to \"Terms\" link"}))
      << "equal scores keep walk order";
  // An empty intent gives walk order even with a working engine.
  EXPECT_EQ(described(drillItems(engine, testing::noClasses(), nodes, "c", "", 2, nullptr)), walkOrder);
}

TEST(AXDrillItems, NodeTests) {
  struct Focus {
    json properties;
    bool focusable;
  };
  // The second row starts with the string "true", which is not a boolean, so the later entry
  // decides. In the fourth row the first entry is a real false and ends the search. The last row
  // has properties that are not an array.
  const Focus focus[] = {
      {json::array({{{"name", "focusable"}, {"value", {{"value", true}}}}}), true},
      {json::array({{{"name", "focusable"}, {"value", {{"value", "true"}}}},
                    {{"name", "focusable"}, {"value", {{"value", true}}}}}),
       true},
      {json::array({{{"name", "focused"}, {"value", {{"value", true}}}}}), false},
      {json::array({{{"name", "focusable"}, {"value", {{"value", false}}}},
                    {{"name", "focusable"}, {"value", {{"value", true}}}}}),
       false},
      {json::object(), false},
  };
  for (const Focus& f : focus) EXPECT_EQ(isFocusable({{"properties", f.properties}}), f.focusable) << f.properties;

  SnapshotFusion::Index index;
  // Ids 1 and 2 have no tag, so their attributes alone must make them form fields; the type is in
  // capitals to test the lowering, and the placeholder is empty. For 3 neither the type nor the
  // tag fits. For 4 only the tag does, in lower case. Id 5 has a fitting tag but no attributes.
  index.attrsByBackendId = {{1, {{"type", "EMAIL"}}}, {2, {{"placeholder", ""}}}, {3, {{"type", "radio"}}}, {4, {{"id", "t"}}}};
  index.tagByBackendId = {{3, "DIV"}, {4, "textarea"}, {5, "INPUT"}};
  EXPECT_TRUE(isFormField(1, &index));
  EXPECT_TRUE(isFormField(2, &index));
  EXPECT_FALSE(isFormField(3, &index));
  EXPECT_TRUE(isFormField(4, &index));
  EXPECT_FALSE(isFormField(5, &index)) << "no attribute map";
  // A missing backend id or a missing snapshot gives false, not an error.
  EXPECT_FALSE(isFormField(std::nullopt, &index));
  EXPECT_FALSE(isFormField(1, nullptr));

  EXPECT_TRUE(isDataAttribute("data-x") && isDataAttribute("aria-label") && isDataAttribute("role") &&
              isDataAttribute("type"));
  // The capital in "Data-x" is enough to refuse it.
  EXPECT_FALSE(isDataAttribute("id") || isDataAttribute("class") || isDataAttribute("Data-x"));
}

TEST(AXDrillItems, Descriptions) {
  // Covers each row of the phrase table and then the fallback twice, the second time with an empty
  // role, which has to give "L ()" and not match a phrase.
  const std::pair<const char*, const char*> cases[] = {
      {"link", "Go to \"L\" link"},           {"button", "Click \"L\" button"},      {"textbox", "Fill \"L\" text field"},
      {"searchbox", "Fill \"L\" search field"}, {"switch", "Toggle \"L\" switch"},    {"spinbutton", "Set \"L\" number field"},
      {"combobox", "Open \"L\" dropdown"},     {"checkbox", "Toggle \"L\" checkbox"}, {"radio", "Select \"L\" option"},
      {"tab", "Switch to \"L\" tab"},           {"menuitem", "Open \"L\" menu item"},   {"option", "Pick \"L\""},
      {"slider", "Adjust \"L\" slider"},        {"generic", "L (generic)"},              {"", "L ()"},
  };
  for (const auto& [role, description] : cases) EXPECT_EQ(itemDescription(role, "L"), description) << role;
  // Quotes in a label make the description ambiguous to parse, so code that needs the exact label
  // should read the label key of the record.
  EXPECT_EQ(itemDescription("button", "Say \"hi\""), "Click \"Say \"hi\"\" button") << "the label goes in unescaped";
}

}  // namespace
}  // namespace vexa::AXContainerBuilder
