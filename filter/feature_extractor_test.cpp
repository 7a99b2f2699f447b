/*
 * Pins the classifier text down to the character. Small helpers build nodes as JSON, decodeAXNodes
 * turns each list into nodes, and a table compares the resulting feature string, or its absence,
 * with the expected one. Further tests cover the order kept by extractAll and the white-space and
 * length handling of clean.
 */
#include "filter/feature_extractor.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

// An empty id, name or child list leaves its member out altogether, which is how a case gets a
// node without an id. The role is written even when empty.
json node(const std::string& id, const std::string& role, const std::string& name = "",
          std::vector<std::string> children = {}) {
  json object = {{"role", {{"type", "role"}, {"value", role}}}};
  if (!id.empty()) object["nodeId"] = id;
  if (!name.empty()) object["name"] = {{"type", "computedString"}, {"value", name}};
  if (!children.empty()) object["childIds"] = children;
  return object;
}

json withProperties(json object, json properties) {
  object["properties"] = std::move(properties);
  return object;
}

// The value is nested one level down, as {"name": ..., "value": {"value": ...}}, because a
// property's value is itself an object with a value.
json property(const std::string& name, json value) { return {{"name", name}, {"value", {{"value", value}}}}; }

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(FeatureExtractorTest, FeatureStringsFollowTheModelsGrammar) {
  const std::string ellipsis = "\u2026";
  const std::string name60 = repeated("é", 60);  // two bytes each: characters count, not bytes
  // 15 times 5 characters plus 5 makes 80. All are single bytes, so substr(0, 39) below cuts at
  // the same place as a cut by characters.
  const std::string ancestor80 = repeated("word ", 15) + "last1";
  struct Case {
    const char* name;
    json nodes;  // the last node is the one asked for
    std::optional<std::string> feature;
  };
  // Of the three properties only checked may survive: focusable is not salient and disabled is
  // false.
  json checkbox =
      withProperties(node("3", "checkbox", "  Remember   me "),
                     {property("checked", "true"), property("focusable", true), property("disabled", false)});
  // level is given before expanded, so the expected text shows the sorting. The JSON true is
  // expected as "True", with a capital.
  json heading = withProperties(node("1", "heading", "Intro"), {property("level", 2), property("expanded", true)});
  // Name and value are each one character over their limits of 60 and 40, so 59 and 39 characters
  // remain before the ellipsis.
  json textbox = node("5", "textbox", repeated("a", 61));
  textbox["value"] = {{"value", repeated("v", 41)}};
  textbox["description"] = {{"value", " hint\t\tshown\n"}};
  // A named button would get a string, so the flag alone is what leaves this node without one.
  json ignored = node("9", "button", "Go");
  ignored["ignored"] = true;
  // In the case without a node id, the parent lists an empty child id: code that took a missing id
  // for an empty one would find an ancestor there and fail.
  const Case cases[] = {
      {"collapsed name, salient properties, generic parent skipped",
       {node("1", "form", "Sign in", {"2"}), node("2", "generic", "", {"3"}), checkbox},
       "role=checkbox name='Remember me' checked=true in=form under='Sign in'"},
      {"properties in name order, no ancestor", {heading}, "role=heading name='Intro' expanded=True level=2"},
      {"61 and 41 characters cut, description collapsed",
       {textbox},
       "role=textbox name='" + repeated("a", 59) + ellipsis + "' desc='hint shown' val='" + repeated("v", 39) +
           ellipsis + "'"},
      {"60 characters kept whole", {node("1", "link", name60)}, "role=link name='" + name60 + "'"},
      {"ancestor name cut to 50, then to 39 and an ellipsis",
       {node("1", "region", ancestor80, {"2"}), node("2", "button", "Go")},
       "role=button name='Go' in=region under='" + ancestor80.substr(0, 39) + ellipsis + "'"},
      {"apostrophe and trailing backslash", {node("1", "button", "O'Brien\\")}, "role=button name='O\\'Brien\\\\'"},
      {"placeholder unquoted; hasPopup not salient; False in any case dropped; "
       "level 0 kept",
       {withProperties(node("1", "searchbox"),
                       {property("placeholder", "Search the site"), property("hasPopup", "menu"),
                        property("invalid", "FaLsE"), property("level", 0)})},
       "role=searchbox level=0 placeholder=Search the site"},
      {"a later property of the same name wins",
       {withProperties(node("1", "tab"), {property("selected", true), property("selected", "page")})},
       "role=tab selected=page"},
      {"no node id: no ancestor", {node("1", "main", "Body", {""}), node("", "button", "Go")}, "role=button name='Go'"},
      {"an unnamed ancestor and role none",
       {node("1", "none", "", {"2"}), node("2", "button", "Go")},
       "role=button name='Go' in=none"},
      {"the later parent wins",
       {node("1", "form", "First", {"3"}), node("2", "dialog", "", {"3"}), node("3", "button", "Go")},
       "role=button name='Go' in=dialog"},
      {"an ignored ancestor still counts",
       {[] {
          // The flag takes away the article's own string but not its use as context for the link
          // below it.
          json a = node("1", "article", "Story", {"2"});
          a["ignored"] = true;
          return a;
        }(),
        node("2", "link", "More")},
       "role=link name='More' in=article under='Story'"},
      {"a cyclic parent map ends",
       {node("1", "generic", "", {"2"}), node("2", "generic", "", {"1", "3"}), node("3", "button", "Go")},
       "role=button name='Go'"},
      {"ignored", {ignored}, std::nullopt},
      {"generic", {node("1", "generic", "Wrapper")}, std::nullopt},
      {"no role", {json{{"nodeId", "1"}}}, std::nullopt},
      {"roles compare exactly", {node("1", "Button", "Go")}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto nodes = decodeAXNodes(c.nodes);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(nodes) << c.name << ": " << nodes.error();
    EXPECT_EQ(FeatureExtractor::featureString(nodes->back(), *nodes), c.feature) << c.name;
  }
}

TEST(FeatureExtractorTest, ExtractAllKeepsListOrderAndSkipsNodesWithoutAString) {
  // StaticText is outside the interactive roles, so three of the four nodes remain. The unnamed
  // main gives its children in=main but no under=.
  auto nodes = decodeAXNodes(json::array({node("1", "main", "", {"2", "3", "4"}), node("2", "StaticText", "Hi"),
                                          node("3", "button", "Buy"), node("4", "link", "Home")}));
  ASSERT_TRUE(nodes);
  auto candidates = FeatureExtractor::extractAll(*nodes);
  // Fatal, so that the indexing below cannot run past the end.
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].feature, "role=main");
  EXPECT_EQ(candidates[1].feature, "role=button name='Buy' in=main");
  EXPECT_EQ(candidates[2].node.nodeId, "4");
  EXPECT_TRUE(FeatureExtractor::extractAll({}).empty());
}

TEST(FeatureExtractorTest, CleanCollapsesSeparatorsAndCutsByCharacter) {
  struct Case {
    std::string text;
    size_t limit;
    std::string cleaned;
  };
  // The thumb with its skin tone is two code points but one character: three of them exceed the
  // limit of 2, so one stays and the ellipsis is the second. U+0085 is like the vertical tab,
  // trimmed at the ends though it is not in the collapsed set.
  const Case cases[] = {
      {"\u00a0 a\u2028\u2003b\r\n", 40, "a b"},
      {"a\vb", 40, "a\vb"},  // a vertical tab is trimmed at the ends but not collapsed
      {"\u0085 a \u0085", 40, "a"},
      {"👍🏽👍🏽👍🏽", 2, "👍🏽\u2026"},
      {"abc", 3, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(FeatureExtractor::clean(c.text, c.limit), c.cleaned) << c.text;
}

}  // namespace
}  // namespace vexa
