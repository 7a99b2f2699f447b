/*
 * Checks the recipe text literally. The expected script is put together from kScriptHead, kFields
 * and a submit line, so a change to the builder's wording or spacing must be made here as well.
 * Separate tests cover the choice of the submit button, suggestions without ids and ids that hold
 * quotes.
 */
#include "filter/form_recipe.h"

#include <gtest/gtest.h>

namespace vexa::ResponseFilter {
namespace {

TEST(FormRecipe, PlaceholderName) {
  struct Case {
    std::string_view label;
    std::string_view name;
  };
  // The 40-letter label is cut to 32, the alphabet and six more letters. In the label after it the
  // separator is the 32nd character and is dropped, which leaves 31. The sign "№" is neither a
  // letter nor a number, so it melts into the separator between CARD and 2.
  const Case cases[] = {
      {"E-mail address", "E_MAIL_ADDRESS"},
      {"  First name: ", "FIRST_NAME"},
      {"***", "FIELD"},
      {"", "FIELD"},
      {"Straße", "STRASSE"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"},
      {"abcdefghijklmnopqrstuvwxyzabcde--fg", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"},  // no "_" left at the cut
      {"Card № 2 (optional)", "CARD_2_OPTIONAL"},
      {"Téléphone", "TÉLÉPHONE"},
      {"\u0661\u0662 code", "\u0661\u0662_CODE"},  // numbers of any script count
  };
  for (const Case& c : cases) EXPECT_EQ(placeholderName(c.label), c.name) << c.label;
}

constexpr std::string_view kScriptHead =
    "evaluate { code: \"(() => {\n"
    "  const set = (sel, val) => {\n"
    "    const el = document.querySelector(sel);\n"
    "    if (!el) { console.warn('missing', sel); return; }\n"
    "    const proto = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value').set;\n"
    "    proto.call(el, val);\n"
    "    el.dispatchEvent(new Event('input', { bubbles: true }));\n"
    "  };\n";

constexpr std::string_view kFields =
    "  set('[data-vexa-id=\"12\"]', 'VALUE_FOR_EMAIL');\n"
    "  set('[data-vexa-id=\"13\"]', 'VALUE_FOR_PASSWORD');\n";

constexpr std::string_view kSetterNote =
    " The native-setter trick (Object.getOwnPropertyDescriptor\u2026value.set.call) is required for React/Vue "
    "controlled inputs \u2014 direct assignment won't fire their change handlers.";

// One id is a number and the other a string; kFields expects both to be written alike.
const json kSuggestions = json::parse(R"([
  {"tool":"fill_email","label":"Email","vexa_id":12},
  {"tool":"fill_password","label":"Password","vexa_id":"13"}
])");

TEST(FormRecipe, WithASubmitTarget) {
  // Four tools fail for a different reason each before one fits: "Submit order" is more than the
  // bare word, the empty label hides the description "Submit", fill_signup lacks the click_
  // prefix, and click_register has no id. click_sign_up is then taken, with its label trimmed, and
  // click_send is not reached although it would match.
  json tools = json::parse(R"([
    {"name":"click_submit_order","label":"Submit order","vexa_id":30},
    {"name":"click_help","label":"","description":"Submit","vexa_id":31},
    {"name":"fill_signup","label":"Sign up","vexa_id":32},
    {"name":"click_register","label":"Register"},
    {"name":"click_sign_up","label":" Sign up ","vexa_id":40},
    {"name":"click_send","label":"Send","vexa_id":41}
  ])");
  auto recipe = buildFormRecipe(kSuggestions, tools);
  ASSERT_TRUE(recipe);
  // Exactly four members, so an added one fails the test too.
  EXPECT_EQ(recipe->size(), 4u);
  EXPECT_EQ((*recipe)["pattern"], "form_fill");
  EXPECT_EQ((*recipe)["template"], std::string(kScriptHead) + std::string(kFields) +
                                       "  document.querySelector('[data-vexa-id=\"40\"]')?.click();\n"
                                       "})()\" }");
  EXPECT_EQ((*recipe)["reason"],
            "scan returned 2 fill_* suggestions \u2014 one `evaluate` call can fill all fields + submit in one "
            "round trip instead of 2 `fill` calls + a click.");
  EXPECT_EQ((*recipe)["instruction"],
            "Substitute VALUE_FOR_* placeholders with your actual values. Submit target resolved from scan: "
            "'Sign up'." + std::string(kSetterNote));
}

TEST(FormRecipe, WithoutASubmitTarget) {
  // "Go" is not one of the submit words, and click_x has no id, so it could not be a target
  // whatever its label. The recipe is still built, with the placeholder in place of a selector.
  json tools = json::parse(R"([{"tool":"click_go","title":"Go","vexa_id":5}, {"name":"click_x","label":"Submit\u2028"}])");
  auto recipe = buildFormRecipe(kSuggestions, tools);
  ASSERT_TRUE(recipe);
  EXPECT_EQ((*recipe)["template"],
            std::string(kScriptHead) + std::string(kFields) +
                "  document.querySelector('SUBMIT_SELECTOR')?.click();  // replace SUBMIT_SELECTOR\n"
                "})()\" }");
  EXPECT_EQ((*recipe)["instruction"],
            "Substitute VALUE_FOR_* placeholders with your actual values. No submit button matched in this scan "
            "\u2014 find it with another scan (`element: \"button\", purpose: \"submit\"`) or inspect the DOM." +
                std::string(kSetterNote));
}

TEST(FormRecipe, SuggestionsWithoutIdsGiveNoLineButCount) {
  // B has no id and gets no line. C's label is a number, which reads as absent, so its placeholder
  // falls back to FIELD.
  json three = json::parse(R"([
    {"tool":"fill_a","label":"A","vexa_id":1},
    {"tool":"fill_b","label":"B"},
    {"tool":"fill_c","label":7,"vexa_id":3}
  ])");
  auto recipe = buildFormRecipe(three, json::array());
  ASSERT_TRUE(recipe);
  std::string script = (*recipe)["template"];
  EXPECT_NE(script.find("  set('[data-vexa-id=\"1\"]', 'VALUE_FOR_A');\n"
                        "  set('[data-vexa-id=\"3\"]', 'VALUE_FOR_FIELD');\n"
                        "  document.querySelector('SUBMIT_SELECTOR')"),
            std::string::npos)
      << script;
  // The count is three although the script has only two set lines.
  EXPECT_TRUE((*recipe)["reason"].get<std::string>().starts_with("scan returned 3 fill_* suggestions"));
  EXPECT_NE((*recipe)["reason"].get<std::string>().find("instead of 3 `fill` calls"), std::string::npos);

  // With no id among the suggestions there is no line to write, so there is no recipe at all.
  EXPECT_FALSE(buildFormRecipe(json::parse(R"([{"tool":"fill_a","label":"A"},{"tool":"fill_b"}])"), json::array()));
  // Suggestions that are no array are treated as an empty list.
  EXPECT_FALSE(buildFormRecipe(json::object(), json::array()));
}

TEST(FormRecipe, AnIdThatCouldEndItsQuotesIsNotWrittenIntoTheScript) {
  // The apostrophes in the first id rule it out, so A loses its line while B keeps its own.
  json suggestions = json::parse(R"([
    {"tool":"fill_a","label":"A","vexa_id":"1'); alert(1); ('"},
    {"tool":"fill_b","label":"B","vexa_id":"b-2"}
  ])");
  // Name and label both fit a submit button, but the decoded id is 9"] and its double quote rules
  // it out, so the placeholder is expected below.
  json tools = json::parse(R"([{"name":"click_ok","label":"Submit","vexa_id":"9\"]"}])");
  auto recipe = buildFormRecipe(suggestions, tools);
  ASSERT_TRUE(recipe);
  std::string script = (*recipe)["template"];
  // The rejected id must not show up anywhere in the script, not even in part.
  EXPECT_EQ(script.find("alert"), std::string::npos);
  EXPECT_NE(script.find("  set('[data-vexa-id=\"b-2\"]', 'VALUE_FOR_B');\n"), std::string::npos);
  EXPECT_NE(script.find("SUBMIT_SELECTOR"), std::string::npos);
}

}  // namespace
}  // namespace vexa::ResponseFilter
