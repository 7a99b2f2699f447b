/*
 * Checks the AXScanner attribute readers against a fake element tree, covering present, empty,
 * missing, mistyped and failing attributes.
 */
#include <gtest/gtest.h>

#include "ax/ax_scanner.h"
#include "ax/ax_test_support.h"

namespace vexa {
namespace {

using testing::FakeTree;

TEST(AttributeReadingTest, ReadersAnswerPlainValuesAndNeverFail) {
  // Each child of the root stands for one case. "broken" has a child of its own but fails the read
  // of AXChildren, which separates a failed read from an element with no children.
  FakeTree tree(FakeTree::single(json::parse(R"({"id": "root", "role": "AXGroup", "children": [
    {"id": "hello", "role": "AXTextField", "value": "hello"},
    {"id": "empty", "role": "AXTextField", "value": ""},
    {"id": "none", "role": "AXTextField"},
    {"id": "checked", "role": "AXCheckBox", "value": 1, "enabled": false},
    {"id": "unchecked", "role": "AXCheckBox", "value": false},
    {"id": "slider", "role": "AXSlider", "value": 37.5, "attributes": {"AXEnabled": "yes"}},
    {"id": "broken", "role": "AXGroup", "fail": ["AXChildren", "AXValue", "AXEnabled"],
     "children": [{"role": "AXButton"}]},
    {"id": "odd", "role": "AXGroup", "attributes": {"AXChildren": "not a list"}}
  ]})")));
  auto e = [&](const char* id) { return tree.fake->element(id); };

  EXPECT_EQ(AXScanner::valueAttribute(e("hello")), "hello");
  EXPECT_EQ(AXScanner::valueAttribute(e("empty")), "");
  EXPECT_EQ(AXScanner::valueAttribute(e("none")), std::nullopt);
  EXPECT_EQ(AXScanner::valueAttribute(e("checked")), "1");
  EXPECT_EQ(AXScanner::valueAttribute(e("unchecked")), "0");
  // The same checkbox value that valueAttribute gives as "1" is refused here, because it is a
  // number and not text.
  EXPECT_EQ(AXScanner::stringAttribute(e("checked"), "AXValue"), std::nullopt);
  EXPECT_EQ(AXScanner::valueAttribute(e("slider")), "37.5");
  EXPECT_EQ(AXScanner::valueAttribute(e("broken")), std::nullopt);

  EXPECT_FALSE(AXScanner::boolAttribute(e("checked"), "AXEnabled"));
  EXPECT_TRUE(AXScanner::boolAttribute(e("hello"), "AXEnabled"));   // not reported
  EXPECT_TRUE(AXScanner::boolAttribute(e("slider"), "AXEnabled"));  // not a number
  EXPECT_TRUE(AXScanner::boolAttribute(e("broken"), "AXEnabled"));  // read fails

  EXPECT_TRUE(AXScanner::children(e("broken")).empty());
  // Text where a list is expected reads as no children.
  EXPECT_TRUE(AXScanner::children(e("odd")).empty());
  // Counts direct children alone; the button beneath "broken" is not among the eight.
  EXPECT_EQ(AXScanner::children(e("root")).size(), 8u);
}

}  // namespace
}  // namespace vexa
