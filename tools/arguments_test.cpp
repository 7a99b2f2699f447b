/*
 * Pins down which JSON values the argument readers accept and which they report as absent. One
 * table runs the same set of values through the scalar readers, so their differences stand side by
 * side; the other tests cover string lists and the way an action is shown in messages.
 */
#include "tools/arguments.h"

#include <gtest/gtest.h>

namespace {

using vexa::json;
using namespace vexa::tools;

TEST(Arguments, ScalarReadersTreatWrongTypesAsAbsent) {
  const json args = json::parse(R"({
    "text": "hi", "empty": "", "num": 5, "whole_float": 5.0, "frac": 2.5, "yes": true,
    "zero": 0, "one": 1, "two": 2, "null": null, "list": ["a"], "obj": {"a": 1},
    "numeric_text": "1.5", "padded_text": " 1.5", "junk_text": "1.5s", "inf_text": "inf",
    "exponent_text": "2e1", "signed_text": "-2.5"})");
  struct Case {
    const char* key;
    std::optional<std::string> text;
    std::optional<bool> flag;
    std::optional<std::int64_t> whole;
    std::optional<double> number;
    std::optional<double> lenient;
  };
  // The columns follow the fields of Case, and {} stands for an absent value. The "empty" row
  // expects a present empty text, which textArgument keeps apart from a missing key although
  // textOrEmpty does not.
  const Case cases[] = {
      {"text", "hi", {}, {}, {}, {}},
      {"empty", "", {}, {}, {}, {}},
      {"num", {}, {}, 5, 5.0, 5.0},
      {"whole_float", {}, {}, 5, 5.0, 5.0},
      {"frac", {}, {}, {}, 2.5, 2.5},
      {"yes", {}, true, {}, {}, {}},
      {"zero", {}, false, 0, 0.0, 0.0},
      {"one", {}, true, 1, 1.0, 1.0},
      {"two", {}, {}, 2, 2.0, 2.0},
      {"null", {}, {}, {}, {}, {}},
      {"list", {}, {}, {}, {}, {}},
      {"obj", {}, {}, {}, {}, {}},
      {"numeric_text", "1.5", {}, {}, {}, 1.5},
      {"padded_text", " 1.5", {}, {}, {}, {}},
      {"junk_text", "1.5s", {}, {}, {}, {}},
      {"inf_text", "inf", {}, {}, {}, {}},
      {"exponent_text", "2e1", {}, {}, {}, 20.0},
      {"signed_text", "-2.5", {}, {}, {}, -2.5},
      {"missing", {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textArgument(args, c.key), c.text) << c.key;
    EXPECT_EQ(textOrEmpty(args, c.key), c.text.value_or("")) << c.key;
    EXPECT_EQ(boolArgument(args, c.key), c.flag) << c.key;
    EXPECT_EQ(integerArgument(args, c.key), c.whole) << c.key;
    EXPECT_EQ(numberArgument(args, c.key), c.number) << c.key;
    EXPECT_EQ(doubleArgument(args, c.key), c.lenient) << c.key;
  }
  // 1e19 is whole but above the signed 64-bit maximum of about 9.22e18, so it must read as absent.
  EXPECT_EQ(integerArgument(json{{"big", 1e19}}, "big"), std::nullopt);
  // This is the largest unsigned 64-bit value; a plain cast to the signed type would turn it into
  // -1.
  EXPECT_EQ(integerArgument(json{{"big", 18446744073709551615ull}}, "big"), std::nullopt);
}

TEST(Arguments, TextLists) {
  const json args =
      json::parse(R"({"texts": ["a", "b"], "mixed": ["a", 1, "b", null], "none": "a"})");
  EXPECT_EQ(textListArgument(args, "texts"), (std::vector<std::string>{"a", "b"}));
  // One element of another type voids the whole list here, whereas textElements below keeps "a"
  // and "b" from the same array.
  EXPECT_EQ(textListArgument(args, "mixed"), std::nullopt);
  EXPECT_EQ(textListArgument(args, "none"), std::nullopt);
  EXPECT_EQ(textElements(args, "mixed"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(textElements(args, "none").empty());
}

TEST(Arguments, ActionAsSentForMessages) {
  const std::pair<json, std::string> cases[] = {
      {json::object(), ""},
      {{{"action", "go"}}, "go"},
      {{{"action", 5}}, "5"},
      {{{"action", 5.0}}, "5"},
      {{{"action", 2.5}}, "2.5"},
      {{{"action", true}}, "true"},
      {{{"action", json::array({1})}}, "[1]"},
  };
  for (const auto& [args, shown] : cases) {
    EXPECT_EQ(actionAsSent(args), shown) << args.dump();
    // The shown text is also what handlers test only if the action is a string; for 5 or true the
    // message has text while actionText stays empty.
    EXPECT_EQ(actionText(args), args.contains("action") && args["action"].is_string() ? shown : "");
  }
}

}  // namespace
