/*
 * Two tables drive these tests: one decodes whole nodes, the other single JSON values. Cases that
 * succeed are also written out and read again, so reading and writing are checked against each
 * other.
 */
#include "filter/ax_node.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

TEST(AXNodeTest, ReadsWhatTheBrowserSendsAndRefusesTheWholeListOnOneBadNode) {
  struct Case {
    const char* name;
    const char* node;
    std::optional<AXNode> read;  // none: the list fails
  };
  // The expected nodes set just the members a case should fill. Comparison covers every member, so
  // one that is filled by mistake fails the case too.
  AXNode onlyIdAndIgnored;
  onlyIdAndIgnored.nodeId = "7";
  onlyIdAndIgnored.ignored = true;
  AXNode button;
  button.role = AXNode::Value{AnyCodable::ofString("button")};
  button.backendDOMNodeId = 12;
  AXNode withoutValues;
  // Set but empty: the outcome both for an object whose "value" is null and for {}. The "nodeId":
  // null in the same case must leave nodeId unset.
  withoutValues.name = AXNode::Value{};
  withoutValues.value = AXNode::Value{};
  withoutValues.childIds = std::vector<std::string>{"2", "3"};
  AXNode property;
  property.properties = std::vector<AXNode::Property>{{"level", {AnyCodable::ofInt(2)}}, {"busy", {}}};
  const Case cases[] = {
      {"only nodeId and ignored", R"({"nodeId": "7", "ignored": true, "unknown": [1]})", onlyIdAndIgnored},
      {"a role object with type", R"({"role": {"type": "role", "value": "button"}, "backendDOMNodeId": 12})", button},
      {"null value and empty value object",
       R"({"name": {"type": "computedString", "value": null}, "value": {}, "childIds": ["2", "3"], "nodeId": null})",
       withoutValues},
      {"properties", R"({"properties": [{"name": "level", "value": {"value": 2}}, {"name": "busy", "value": {}}]})",
       property},
      {"property without value", R"({"properties": [{"name": "level"}]})", std::nullopt},
      {"property with null name", R"({"properties": [{"name": null, "value": {"value": 1}}]})", std::nullopt},
      {"backendDOMNodeId as a string", R"({"backendDOMNodeId": "12"})", std::nullopt},
      {"nodeId as a number", R"({"nodeId": 7})", std::nullopt},
      {"role as a string", R"({"role": "button"})", std::nullopt},
      {"childIds holding a number", R"({"childIds": ["1", 2]})", std::nullopt},
      {"ignored as a string", R"({"ignored": "true"})", std::nullopt},
  };
  for (const Case& c : cases) {
    // A good node stands in front, so a refused case shows that its valid neighbour is not
    // returned either. The node under test is therefore at index 1.
    json list = json::array({json{{"nodeId", "0"}}, json::parse(c.node)});
    auto nodes = decodeAXNodes(list);
    if (!c.read) {
      EXPECT_FALSE(nodes) << c.name;
      continue;
    }
    // The lines below dereference the list, so the test has to stop here on failure; an EXPECT
    // would carry on.
    ASSERT_TRUE(nodes) << c.name << ": " << nodes.error();
    ASSERT_EQ(nodes->size(), 2u) << c.name;
    EXPECT_EQ((*nodes)[1], *c.read) << c.name;
    // Written back with the same keys, it reads as the same node.
    auto again = decodeAXNodes(json::array({(*nodes)[1].toJson()}));
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ((*again)[0], *c.read) << c.name;
  }
}

TEST(AXNodeTest, ValuesReadByKindAndGiveTheirText) {
  struct Case {
    const char* value;
    AnyCodable::Kind kind;
    const char* text;
  };
  // The large unsigned number does not fit int64_t and becomes a double. The nearest one is 2^64,
  // hence the text ending in 616.0 instead of 615.
  const Case cases[] = {
      {"true", AnyCodable::Kind::boolean, "True"},
      {"false", AnyCodable::Kind::boolean, "False"},
      {"3", AnyCodable::Kind::integer, "3"},
      {"-40", AnyCodable::Kind::integer, "-40"},
      {"2.5", AnyCodable::Kind::number, "2.5"},
      {"0.1", AnyCodable::Kind::number, "0.1"},
      {"18446744073709551615", AnyCodable::Kind::number, "18446744073709551616.0"},
      {"\"  spaced  \"", AnyCodable::Kind::string, "  spaced  "},
      {"[1, 2]", AnyCodable::Kind::array, ""},
      {"{\"type\": \"x\", \"value\": \"inner\"}", AnyCodable::Kind::dictionary, "inner"},
      {"{\"value\": {\"value\": true}}", AnyCodable::Kind::dictionary, "True"},
      {"{\"type\": \"x\"}", AnyCodable::Kind::dictionary, ""},
      {"null", AnyCodable::Kind::null, ""},
  };
  for (const Case& c : cases) {
    AnyCodable value = AnyCodable::fromJson(json::parse(c.value));
    EXPECT_EQ(value.kind(), c.kind) << c.value;
    EXPECT_EQ(value.asString(), c.text) << c.value;
    // Holds for doubles here because none in the table is integral within the int64_t range.
    EXPECT_EQ(AnyCodable::fromJson(value.toJson()), value) << c.value;
  }
  // Built directly, since fromJson would turn a JSON 2.0 into the integer 2 and the ".0" would
  // never show.
  EXPECT_EQ(AnyCodable::ofDouble(2.0).asString(), "2.0");
  EXPECT_EQ(AnyCodable::ofDouble(-0.5).asString(), "-0.5");
  // A null inside an array keeps its place as a default AnyCodable instead of being dropped.
  AnyCodable withNull = AnyCodable::fromJson(json::parse("[1, null]"));
  EXPECT_EQ(withNull, AnyCodable::ofArray({AnyCodable::ofInt(1), AnyCodable()}));
}

}  // namespace
}  // namespace vexa
