/*
 * Checks label and intentSlotBonus with tables of inputs and exact results. The phrase tables, the
 * asking tests and the date and price patterns are reached only through these two calls, so a
 * failing row may have its cause in any of them.
 */
#include "filter/label_builder.h"

#include <gtest/gtest.h>

namespace vexa::LabelBuilder {
namespace {

TEST(LabelBuilder, LabelOfWebToolsAndNativeElements) {
  struct Case {
    const char* element;
    std::string_view label;
  };
  // Fields of the wrong type count as absent, and an array instead of an object gives an empty
  // label rather than an error. The row with a numeric name and a title shows the fall from the
  // first route to the second.
  const Case cases[] = {
      {R"({"name":"fill_email","label":"Email","type":"input"})", "Email text input"},
      {R"({"name":"click_next","label":"Next","type":"div"})", "Next"},
      {R"({"name":"click_x","type":"button"})", " button"},
      {R"({"name":"click_x","label":"Go","type":"Button"})", "Go"},  // kinds compared exactly
      {R"({"name":"select_size","label":"Size","type":"combobox"})", "Size dropdown"},
      {R"({"name":"toggle_dark","label":"Dark","type":"switch"})", "Dark toggle switch"},
      {R"({"name":"x","label":7,"type":"button"})", " button"},  // a number is no label
      {R"({"title":"Wi-Fi","role":"checkbox"})", "Wi-Fi checkbox"},
      {R"({"title":"Name","role":"AXTextField"})", "Name"},  // roles compared exactly
      {R"({"title":"Password","role":"securetextfield"})", "Password text input field"},
      {R"({"title":"Font","role":"popupbutton","label":"ignored"})", "Font dropdown menu"},
      {R"({"name":12,"label":"Twelve","type":"button"})", "Twelve"},  // a numeric name is no web tool
      {R"({"name":12,"title":"Size","role":"slider"})", "Size slider"},
      {R"({"role":"button"})", ""},
      {R"([1,2])", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(label(json::parse(c.element)), c.label) << c.element;
}

TEST(LabelBuilder, IntentSlotBonus) {
  struct Case {
    std::string_view query;
    std::string_view candidate;
    float bonus;
  };
  // Currencies need not agree: a query in dollars is answered by a price in pounds. The last row
  // shows a date and a price earning nothing when the query asks for neither.
  const Case cases[] = {
      {"When does it open?", "Fri 12 - Sun 14", 0.2f},
      {"When does it open?", "friday 12", 0.0f},  // weekday names are case-sensitive
      {"update profile", "Mon 3", 0.2f},          // "update" contains "date"
      {"Check-in DATE", "3 September", 0.2f},
      {"departure", "Mar 12", 0.2f},
      {"travel dates", "12/3/25", 0.2f},
      {"travel dates", "12/3", 0.0f},
      {"pick a date", "1.2.25", 0.2f},
      {"max price", "€ 25", 0.2f},
      {"in euros", "€25", 0.0f},  // a euro sign alone asks for nothing
      {"under $50", "£ 40", 0.2f},
      {"₹ budget", "₹999", 0.2f},
      {"cheapest", "from 25 EUR", 0.0f},
      {"max", "$5", 0.0f},  // "max " needs its blank
      {"checkout date and price", "$5", 0.2f},  // no date shown: the price still counts
      {"shoes", "Fri 12 $5", 0.0f},
  };
  // Exact comparison of floats holds here because the bonus is returned as the literal 0.2f or
  // 0.0f, with no arithmetic in between.
  for (const Case& c : cases)
    EXPECT_EQ(intentSlotBonus(c.query, c.candidate), c.bonus) << c.query << " / " << c.candidate;
}

}  // namespace
}  // namespace vexa::LabelBuilder
