#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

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
  EXPECT_FALSE(writeJson(json{{"x", json::array({1, std::nan("")})}}));
  EXPECT_FALSE(writeJson(json{{"x", std::string("\xff\xfe")}}));
}
