// Clicks by visible text on headless Chromium: which element a caption,
// label or title picks, and what the page saw of the click.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/chromium_page_test.h"

namespace vexa {
namespace {

const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/clicks";

class ClickByText : public testing::ChromiumPageTest {
 protected:
  ClickByText() : ChromiumPageTest(kFixtures) {}
};

TEST_F(ClickByText, PicksTheElementACaptionNames) {
  struct Case {
    const char* what;
    std::string text;
    json expected;  // the keys checked
    const char* title;
    const char* clicked;
  };
  const Case cases[] = {
      {"a caption over lines and spans, in any case", "add TO cart",
       {{"status", "clicked"}, {"tag", "BUTTON"}, {"candidates", 1}, {"transport", "cdp-input-text"}, {"dom_changed", true}},
       "Added", "split"},
      {"an icon button by its label", "close", {{"status", "clicked"}, {"text", "Close"}, {"tag", "BUTTON"}}, "Closed",
       "close"},
      // The card is chosen and its caption clicked: the card's blank middle is no place to aim.
      {"the larger of two pointer matches", "Plan B",
       {{"status", "clicked"}, {"tag", "DIV"}, {"cursor", "pointer"}, {"candidates", 2}}, "Plan chosen", "plan"},
      {"apostrophe and backslash", "IT'S A \\ PATH", {{"status", "clicked"}, {"text", "it's a \\ path"}}, "Quoted",
       "quoted"},
      {"a button, not the form around it that reads the same", "Place order",
       {{"status", "clicked"}, {"tag", "BUTTON"}, {"candidates", 2}}, "Ordered", "order"},
      // The element took the click: the page shows nothing of it, and clicking again could act twice.
      {"an inert element", "still", {{"status", "clicked"}, {"dom_changed", false}, {"hint", nullptr}}, "Captions",
       "still"},
      {"a disabled control is never clicked", "Switched off",
       {{"status", "disabled"}, {"tag", "BUTTON"}, {"element", "button \"Switched off\""}, {"dom_changed", nullptr}},
       "Captions", nullptr},
  };
  for (const auto& c : cases) {
    load("/captions.html");
    json result = session().input().clickByText(c.text);
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(result.contains(key) ? result[key] : json(nullptr), value) << c.what << ": " << key;
    EXPECT_EQ(mainWorld("document.title"), c.title) << c.what;
    EXPECT_EQ(mainWorld("clicks.map((c) => c.join()).join(' ')"), c.clicked ? std::string(c.clicked) + ",true" : "")
        << c.what;
  }
}

TEST_F(ClickByText, NothingIsClickedWithoutOneVisibleMatch) {
  load("/captions.html");
  struct Case {
    const char* what;
    std::string text;
    json expected;
  };
  const Case cases[] = {
      {"only hidden or tiny matches", "Ghost", {{"status", "not_visible"}, {"candidates", 2}}},
      {"only texts eight times longer", "zq", {{"status", "not_found"}, {"wanted", "zq"}}},
      {"blanks only", " \t\n ", {{"status", "empty_text"}}},
      {"a line break in the text is a space", "Add\r\nto\u2028cart and more", {{"status", "not_found"}, {"wanted", "add to cart and more"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(session().input().clickByText(c.text), c.expected) << c.what;
  EXPECT_EQ(mainWorld("clicks.length"), 0);
  EXPECT_FALSE(session().input().withState([](TrustedInput::State& s) { return s.userActivityPrimed; }));
}

}  // namespace
}  // namespace vexa
