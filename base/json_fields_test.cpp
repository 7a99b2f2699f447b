/*
 * Runs one table of members through both boolean readers, so each row shows where the strict and
 * the lenient rule part.
 */
#include "base/json_fields.h"

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

// Data from pages and peers counts only a JSON boolean; a tool argument also
// takes the numbers 1 and 0.
TEST(JsonFieldsTest, ABooleanIsTrueOrFalseAndAnArgumentAlsoOneOrZero) {
  const json object = json::parse(R"({"yes": true, "no": false, "one": 1, "zero": 0, "one_float": 1.0,
    "minus_zero": -0.0, "two": 2, "half": 0.5, "minus_one": -1, "text": "true", "null": null, "list": [true]})");
  struct Case {
    const char* key;
    std::optional<bool> field;
    std::optional<bool> argument;
  };
  // An empty {} means the reader returns nothing, which is distinct from false: "zero" is nothing
  // as a field but false as an argument.
  const Case cases[] = {
      {"yes", true, true},      {"no", false, false},        {"one", {}, true},   {"zero", {}, false},
      {"one_float", {}, true},  {"minus_zero", {}, false},   {"two", {}, {}},     {"half", {}, {}},
      {"minus_one", {}, {}},    {"text", {}, {}},            {"null", {}, {}},    {"list", {}, {}},
      {"missing", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(booleanField(object, c.key), c.field) << c.key;
    EXPECT_EQ(booleanArgument(object, c.key), c.argument) << c.key;
  }
  // Even a key that looks like an index does not reach into an array.
  EXPECT_EQ(booleanArgument(json::array({true}), "0"), std::nullopt) << "not an object";
}

}  // namespace
}  // namespace vexa::base
