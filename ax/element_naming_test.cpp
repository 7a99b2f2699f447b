/*
 * Feeds small fake trees to the element maker and compares the resulting tool names and
 * descriptions, then checks the slug and generated-identifier rules on plain strings. The nodes of
 * one makeAll call share a counter table, so their order decides which repeat is numbered. A node
 * without a tool still leaves an empty entry, and a note body leaves two, which matters wherever
 * results are read by index.
 */
#include <gtest/gtest.h>

#include "ax/ax_scanner.h"
#include "ax/ax_test_support.h"

namespace vexa {
namespace {

using testing::FakeTree;

struct Made {
  std::string tool;
  std::string description;
};

// Offers each node of `nodes` to the element maker in turn, sharing one
// counter table as a scan does; "" marks a node that yields no element.
std::vector<Made> makeAll(const json& nodes) {
  // The nodes become children of one root group, and the loop visits them in the order given.
  FakeTree tree(FakeTree::single({{"id", "root"}, {"role", "AXGroup"}, {"children", nodes}}));
  NameCounts counts;
  std::vector<Made> out;
  for (auto& child : AXScanner::children(tree.fake->element("root"))) {
    auto element = AXScanner::makeElement(testing::readAttributes(child), child, counts, std::nullopt);
    out.push_back(element ? Made{element->toolName, element->description} : Made{});
    if (element)
      if (auto append = AXScanner::noteBodyTools(*element, counts, std::nullopt))
        out.push_back({append->toolName, append->description});
  }
  return out;
}

TEST(ElementNamingTest, RoleDecidesPrefixLabelAndDescription) {
  struct Case {
    const char* name;
    json node;
    std::string tool;
    std::string description;
  };
  const std::string sixtyLetters(60, 'x');
  // Both symbol titles have an empty slug, so they meet in the name "click_" and the second
  // becomes "click__2"; these two rows must stay in this order. The combo box is fillable without
  // saying so, which shows that the fake lets values be set by default; the pop-ups turn that off
  // with an empty "settable" list. The row holding just an image ends without a label because the
  // text search does not enter images.
  const Case cases[] = {
      {"button by title", {{"role", "AXButton"}, {"title", "Save As…"}}, "click_save_as", "Click 'Save As…' button"},
      {"button without any label", {{"role", "AXButton"}}, "", ""},
      {"button with a generated identifier only", {{"role", "AXButton"}, {"identifier", "_NS:42"}}, "", ""},
      {"menu button", {{"role", "AXMenuButton"}, {"description", "Print"}}, "click_print",
       "Click 'Print' menubutton"},
      {"search field by placeholder", {{"role", "AXTextField"}, {"placeholder", "Search"}, {"value", ""}},
       "fill_search", "Fill 'Search' text field. Current value: ''"},
      {"checkbox checked", {{"role", "AXCheckBox"}, {"title", "Bold"}, {"value", 1}}, "toggle_bold",
       "Toggle 'Bold' checkbox. Currently: checked"},
      {"checkbox without value", {{"role", "AXCheckBox"}, {"title", "Italic"}}, "toggle_italic",
       "Toggle 'Italic' checkbox. Currently: unchecked"},
      {"radio button", {{"role", "AXRadioButton"}, {"title", "Dark"}}, "select_dark",
       "Select 'Dark' radiobutton"},
      {"menu item", {{"role", "AXMenuItem"}, {"title", "Copy"}}, "select_copy", "Select 'Copy' menuitem"},
      {"editable combo box", {{"role", "AXComboBox"}, {"title", "Font"}, {"value", "Helvetica"}}, "fill_font",
       "Fill 'Font' text field. Current value: 'Helvetica'"},
      {"pop-up with a text field child",
       {{"role", "AXPopUpButton"}, {"title", "To"}, {"settable", json::array()},
        {"children", json::array({{{"role", "AXTextField"}}})}},
       "fill_to", "Fill 'To' text field. Current value: ''"},
      {"pop-up that only opens",
       {{"role", "AXPopUpButton"}, {"title", "Size"}, {"value", "Large and roomy"}, {"settable", json::array()}},
       "open_size", "Open 'Size' dropdown. Current value: 'Large and roomy'"},
      {"slider without value", {{"role", "AXSlider"}, {"title", "Volume"}}, "set_volume",
       "Set 'Volume' slider. Current value: unknown"},
      {"slider with fraction", {{"role", "AXSlider"}, {"title", "Zoom"}, {"value", 0.25}}, "set_zoom",
       "Set 'Zoom' slider. Current value: 0.25"},
      {"tab group never", {{"role", "AXTabGroup"}, {"title", "Tabs"}}, "", ""},
      {"radio group never", {{"role", "AXRadioGroup"}, {"title", "Mode"}}, "", ""},
      {"link", {{"role", "AXLink"}, {"title", "Docs"}}, "click_docs", "Click 'Docs' link"},
      {"outline row takes its nested text",
       json::parse(R"({"role": "AXRow", "description": "outline row", "children": [
         {"role": "AXCell", "children": [{"role": "AXStaticText", "value": "Documents"}]}]})"),
       "click_documents", "Click 'Documents' row"},
      {"row without text", json::parse(R"({"role": "AXRow", "children": [{"role": "AXImage"}]})"), "", ""},
      {"pressable image", {{"role", "AXImage"}, {"description", "Logo"}, {"actions", {"AXPress"}}}, "click_logo",
       "Click 'Logo' image"},
      {"image that cannot be pressed", {{"role", "AXImage"}, {"description", "Logo"}}, "", ""},
      {"symbols only", {{"role", "AXButton"}, {"title", "★"}}, "click_", "Click '★' button"},
      {"symbols again are numbered", {{"role", "AXButton"}, {"title", "☆"}}, "click__2", "Click '☆' button"},
      {"long label", {{"role", "AXButton"}, {"title", sixtyLetters}}, "click_" + std::string(40, 'x'),
       "Click '" + sixtyLetters + "' button"},
      {"secret label", {{"role", "AXButton"}, {"title", "ghp_" + std::string(36, 'G')}},
       "click_redacted_github_token", "Click '[REDACTED:github_token]' button"},
  };
  json nodes = json::array();
  for (auto& c : cases) nodes.push_back(c.node);
  auto made = makeAll(nodes);
  // Results and cases are matched by index, which works while each case gives exactly one entry. A
  // note body added to this table would give two and fail here.
  ASSERT_EQ(made.size(), std::size(cases));
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(made[i].tool, cases[i].tool) << cases[i].name;
    EXPECT_EQ(made[i].description, cases[i].description) << cases[i].name;
  }
}

TEST(ElementNamingTest, RepeatsAreNumberedFromTwoAndNoteBodiesGetAnAppendTool) {
  // Six nodes give eight tools, as each of the two note bodies adds an append tool behind its
  // replace tool. The phrase is found inside "Note Body Text View" and in lower case alike, and
  // both names are numbered in step.
  auto made = makeAll(json::array({
      {{"role", "AXButton"}, {"title", "OK"}},
      {{"role", "AXButton"}, {"title", "OK"}},
      {{"role", "AXCheckBox"}, {"title", "Bold"}},
      {{"role", "AXCheckBox"}, {"title", "Bold"}},
      {{"role", "AXTextArea"}, {"description", "Note Body Text View"}, {"value", "abc"}},
      {{"role", "AXTextArea"}, {"title", "note body"}},
  }));
  std::vector<std::string> tools;
  for (auto& m : made) tools.push_back(m.tool);
  EXPECT_EQ(tools, (std::vector<std::string>{"click_ok", "click_ok_2", "toggle_bold", "toggle_bold_2",
                                             "replace_note_body", "append_note_body", "replace_note_body_2",
                                             "append_note_body_2"}));
  // Index 4 is the first replace tool, after two buttons and two checkboxes; index 5 is the append
  // tool made from it.
  EXPECT_EQ(made[4].description,
            "DESTRUCTIVE: replaces the entire note body. Use append_note_body to add without losing existing "
            "content. Current value: 'abc'");
  EXPECT_EQ(made[5].description, "Append text to the end of the current note body (non-destructive).");
}

// The whole bearer value gives way to its marker, while the plain value of 150 letters is cut to
// the first 100.
TEST(ElementNamingTest, FillValuesAreRedactedAndCut) {
  std::string longValue(150, 'v');
  auto made = makeAll(json::array({
      {{"role", "AXTextField"}, {"title", "Token"}, {"value", "Bearer " + std::string(30, 't')}},
      {{"role", "AXTextField"}, {"title", "Long"}, {"value", longValue}},
  }));
  EXPECT_EQ(made[0].description, "Fill 'Token' text field. Current value: '[REDACTED:bearer_token]'");
  EXPECT_EQ(made[1].description, "Fill 'Long' text field. Current value: '" + std::string(100, 'v') + "'");
}

TEST(ElementNamingTest, Slugs) {
  // Accented letters are replaced, not converted: in "Ünïcode Ök" the first one leaves an
  // underscore that is trimmed, the second splits the word, and the space and "Ö" merge into one
  // underscore, giving "n_code_k".
  const std::pair<const char*, const char*> cases[] = {
      {"Save As…", "save_as"}, {"  Hello, World! ", "hello_world"}, {"Ünïcode Ök", "n_code_k"}, {"★", ""},
      {"ÀB", "b"},
  };
  for (auto& [text, slug] : cases) EXPECT_EQ(AXScanner::slugify(text), slug) << text;
}

TEST(ElementNamingTest, GeneratedIdentifiersMakePoorLabels) {
  // The near misses mark the limits: ICMbutton has no capital after ICM, NSButton has none of the
  // listed endings, and an empty identifier is not generated.
  const std::pair<const char*, bool> cases[] = {
      {"", false},          {"_NS:123", true},         {"_NSToolbarItem", true}, {"ICMButton1", true},
      {"ICMbutton", false}, {"NSTextFieldCell", true}, {"NSOutlineView", true},  {"NSButton", false},
      {"saveButton", false},
  };
  for (auto& [id, generated] : cases) EXPECT_EQ(AXScanner::isGeneratedIdentifier(id), generated) << id;
}

}  // namespace
}  // namespace vexa
