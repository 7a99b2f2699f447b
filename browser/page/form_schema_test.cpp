// The form schema on headless Chromium: framework detection, field records
// with labels, kinds and gating, options, submit buttons, and pages with no
// form or with forms only React's own world can recognise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/test_paths.h"
#include "browser/testing/chromium_page_test.h"

namespace vexa {
namespace {

// Steps up from the shared test data directory to reach the fixtures kept with the page code.
const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/forms";
const char* const kThirdHint =
    "Schema derived from angular_reactive. Hidden/disabled fields may reveal after gated_by fields are filled; "
    "verify by re-scanning.";

// Each test loads a fixture page in a real browser and asks the session for its schema, so the
// script, the scan before it and the added address and title are tested together.
class FormSchema : public testing::ChromiumPageTest {
 protected:
  FormSchema() : ChromiumPageTest(kFixtures) {}
  json schemaOf(const std::string& page) {
    // A failed load is reported with the page's name but does not stop the test; the schema is
    // then taken from whatever the tab shows.
    EXPECT_TRUE(testing::loadDocument(*tab_->client, pages_.url(page))) << page;
    return session().pageScans().formSchema();
  }
};

TEST_F(FormSchema, AngularFormWithGatingOptionsAndAQuoteButton) {
  json schema = schemaOf("/angular.html");
  EXPECT_EQ(schema["framework_detected"], "angular_reactive") << schema.dump();
  EXPECT_EQ(schema["confidence"], "high");
  EXPECT_EQ(schema["hint"], kThirdHint);
  EXPECT_EQ(schema["url"], pages_.url("/angular.html"));
  EXPECT_EQ(schema["title"], "Quote request");
  // Stops on a wrong count, since everything below reads the first form.
  ASSERT_EQ(schema["form_count"], 1);
  const json& form = schema["form_schema"][0];
  EXPECT_EQ(form["form_id"], "form_0");
  EXPECT_EQ(form["submit"]["label"], "Get a quote");
  EXPECT_FALSE(form["submit"]["data_vexa_id"].get<std::string>().empty()) << "the fresh scan numbered it";
  // The hidden INPUT, its type in capitals, is not a field.
  ASSERT_EQ(form["field_count"], 5) << form.dump();
  EXPECT_EQ(form["visible_field_count"], 3);
  EXPECT_EQ(form["hidden_field_count"], 2);
  // With a single form, the flat list over the page equals that form's own list.
  EXPECT_EQ(schema["raw_fields"], form["fields"]);

  // One expected row per field; its position in the table is also the expected order value.
  struct Field {
    const char* name;
    const char* label;
    const char* role;
    bool required;
    json gatedBy;  // null: not gated
  };
  const std::vector<Field> expected = {
      {"zipCode", "Postal code", "input", true, nullptr},
      {"age", "Driver age", "number", false, json::array({"zipCode"})},
      {"plan", "Plan", "input", false, nullptr},  // a value is never gated
      {"promo", "Promo code", "input", false, nullptr},
      {"coverage", "Coverage", "select", false, nullptr},
  };
  const json& fields = form["fields"];
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(fields[i]["name"], expected[i].name);
    EXPECT_EQ(fields[i]["label"], expected[i].label);
    EXPECT_EQ(fields[i]["role"], expected[i].role);
    EXPECT_EQ(fields[i]["required"], expected[i].required);
    EXPECT_EQ(fields[i]["order"], i);
    // The key itself must be missing on an ungated field; a null stored under it would fail.
    if (expected[i].gatedBy.is_null()) EXPECT_FALSE(fields[i].contains("gated_by"));
    else EXPECT_EQ(fields[i]["gated_by"], expected[i].gatedBy);
  }
  // Both fields are disabled, yet only age, at index 1, carries gated_by: being disabled is not
  // enough to be gated.
  EXPECT_EQ(fields[1]["disabled"], true);
  EXPECT_EQ(fields[2]["disabled"], true);
  EXPECT_EQ(fields[3]["current_value"], "SPRING-SALE");
  const json& options = fields[4]["options"];
  // Indexing a const array past its end is undefined, so the size has to hold before entry 49 is
  // read.
  ASSERT_EQ(options.size(), 50u);
  EXPECT_EQ(options[0], json({{"value", "p0"}, {"label", "Plan 0"}, {"selected", true}, {"disabled", false}}));
  EXPECT_EQ(options[49]["label"], "Plan 49");
}

TEST_F(FormSchema, PlainFormsNoFormsAndReactForms) {
  json plain = schemaOf("/plain.html");
  EXPECT_EQ(plain["framework_detected"], "html5");
  EXPECT_EQ(plain["hint"],
            "Framework html5 (high confidence) \u2014 schema is advisory; re-scan after each fill if gated_by is wrong.");
  ASSERT_EQ(plain["form_count"], 2);
  const json& signup = plain["form_schema"][0];
  const json& search = plain["form_schema"][1];
  EXPECT_EQ(signup["form_id"], "form_0");
  EXPECT_EQ(search["form_id"], "form_1");
  EXPECT_EQ(signup["submit"]["label"], "Sign up");
  // The key is present with a null value; the const reference could not be used to look up a
  // missing one.
  EXPECT_TRUE(search["submit"].is_null());
  // The flat list runs through both forms in turn, so one table covers them. The visible flag is
  // dumped to "true" or "false" to fit a row of strings.
  std::vector<std::vector<std::string>> described;
  for (const auto& field : plain["raw_fields"])
    described.push_back({field["name"].get<std::string>(), field["label"].get<std::string>(),
                         field["role"].get<std::string>(), field["visible"].dump()});
  EXPECT_EQ(described, (std::vector<std::vector<std::string>>{
                           {"email", "Email", "email", "true"},
                           {"newsletter", "newsletter", "checkbox", "true"},
                           {"", "Dark mode", "switch", "true"},
                           {"", "Search the site", "search", "true"},
                           {"notes", "notes", "textarea", "false"},
                       }));
  // The hidden textarea follows no required field of its own form.
  EXPECT_FALSE(search["fields"][1].contains("gated_by"));

  json none = schemaOf("/none.html");
  // A page without forms still gives a complete schema, with empty arrays and a zero count rather
  // than an error.
  EXPECT_EQ(none["form_count"], 0);
  EXPECT_EQ(none["framework_detected"], "html5");
  EXPECT_EQ(none["confidence"], "high");
  EXPECT_EQ(none["form_schema"], json::array());
  EXPECT_EQ(none["raw_fields"], json::array());
  EXPECT_EQ(none["hint"],
            "No <form> tags found. Many React/Vue sites use <div>-based forms \u2014 use regular `scan { element: "
            "\"input\" }` instead.");

  // React's keys live in the page's world; the agent's world does not see them.
  json react = schemaOf("/react.html");
  EXPECT_EQ(react["framework_detected"], "html5");
  // The id is signup here and form_0 on the other pages, so the numbered name is not used for
  // every form.
  EXPECT_EQ(react["form_schema"][0]["form_id"], "signup");
}

// The tab keeps its client and only the connection is gone, so this reaches the isConnected half
// of the check. Comparing the whole object also shows that no address or title is added to an
// error.
TEST_F(FormSchema, WithoutAConnection) {
  tab_->client->disconnect();
  EXPECT_EQ(session().pageScans().formSchema(), json({{"error", "CDP not connected"}}));
}

}  // namespace
}  // namespace vexa
