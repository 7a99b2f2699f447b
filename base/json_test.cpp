/*
 * Checks the exact text written, the values refused, the parser's limits and the number text kept
 * from a top-level member. Most cases sit in tables whose row name is printed on failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/json_bounds.h"

using vexa::json;
using vexa::base::writeJson;

TEST(JsonTest, WritesCompactSortedWithEscapedSlashes) {
  struct Case {
    const char* name;
    json value;
    const char* expected;
  };
  const Case cases[] = {
      {"empty", json::object(), "{}"},
      {"sorted, nested", json{{"b", 1}, {"a", {{"d", true}, {"c", nullptr}}}},
       R"({"a":{"c":null,"d":true},"b":1})"},
      {"slash in value", json{{"path", "/tmp/a b/c"}}, R"({"path":"\/tmp\/a b\/c"})"},
      {"slash in key", json{{"a/b", "x"}}, R"({"a\/b":"x"})"},
      {"unicode unescaped", json{{"t", "héllo ☃"}}, "{\"t\":\"héllo ☃\"}"},
      {"quotes and newlines", json{{"t", "a\"b\nc"}}, R"({"t":"a\"b\nc"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(writeJson(c.value).value_or("<failed>"), c.expected) << c.name;
}

TEST(JsonTest, RefusesWhatJsonCannotCarry) {
  EXPECT_FALSE(writeJson(json{{"x", std::numeric_limits<double>::infinity()}}));
  // The NaN sits in an array inside an object, so the check has to descend to find it.
  EXPECT_FALSE(writeJson(json{{"x", json::array({1, std::nan("")})}}));
  EXPECT_FALSE(writeJson(json{{"x", std::string("\xff\xfe")}}));
}

TEST(JsonTest, ParsesOutsideTextWithinBounds) {
  using vexa::base::maxJsonDepth;
  using vexa::base::parseJson;
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Nests objects around a final 1: depth 2 gives {"a":{"a":1}}.
  auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  // The bound is tested on both sides. The "closed again" row reaches 1 + 255 = 256 levels twice,
  // so it parses only if closing a container lowers the count; a total of opened containers would
  // refuse it.
  const Case cases[] = {
      {"nesting at the bound", arrays(maxJsonDepth), true},
      {"one level deeper", arrays(maxJsonDepth + 1), false},
      {"a hundred thousand levels", arrays(100000), false},
      {"objects past the bound", objects(maxJsonDepth + 1), false},
      {"deep but closed again, then wide", "[" + arrays(maxJsonDepth - 1) + "," + arrays(maxJsonDepth - 1) + "]", true},
      {"a number past a double", "[1e400]", false},
      {"the largest double", "[1.7976931348623157e308]", true},
      {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", true},
      {"text after the value", "{} {}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseJson(c.text).has_value(), c.parses) << c.name;
}

TEST(JsonTest, KeepsATopLevelNumberAsWritten) {
  using vexa::base::memberNumberText;
  // 2^64 is one past the largest unsigned 64-bit integer, so the library holds it as a double and
  // the text alone keeps its digits.
  EXPECT_EQ(memberNumberText(R"({"id":18446744073709551616,"x":1.5})", "id"), "18446744073709551616");
  // The nested "id" is passed over, and the trailing zero shows the text is copied rather than
  // reformatted.
  EXPECT_EQ(memberNumberText(R"({"x":{"id":1.5},"id":2.50})", "id"), "2.50");
  EXPECT_EQ(memberNumberText(R"({"id":7})", "id"), std::nullopt);
  EXPECT_EQ(memberNumberText(R"({"id":"1.5"})", "id"), std::nullopt);
  // The float inside the array must not be taken for the null member that follows.
  EXPECT_EQ(memberNumberText(R"({"a":[1.5],"id":null})", "id"), std::nullopt);
}
