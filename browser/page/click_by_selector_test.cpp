// Clicks by CSS selector on headless Chromium: what the page was asked for
// arrives intact, and each click is judged by the hit test and the page's
// fingerprint.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/chromium_page_test.h"

namespace vexa {
namespace {

const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/clicks";

class ClickBySelector : public testing::ChromiumPageTest {
 protected:
  ClickBySelector() : ChromiumPageTest(kFixtures) {}
  std::string path() { return mainWorld("location.pathname + location.search").get<std::string>(); }
};

TEST_F(ClickBySelector, FindsWhatItWasAskedForAndTellsWhatItFound) {
  load("/captions.html");
  struct Case {
    const char* what;
    std::string selector;
    std::optional<std::string> text;
    json expected;
  };
  const Case cases[] = {
      {"no match", "#nowhere", {}, {{"status", "not_found"}, {"selector", "#nowhere"}}},
      {"no match holds the text", ".item", "Seventh",
       {{"status", "not_found"},
        {"selector", ".item"},
        {"wanted", "Seventh"},
        {"found", {"First", "Second", "Third", "Fourth", "A fifth item whose text runs on well past the sixty characte"}}}},
      {"an overlay takes the click", "#covered", {},
       {{"status", "not_clicked"},
        {"text", "Covered"},
        {"transport", "cdp-input"},
        {"warning", "hit_test_missed"},
        {"top_element", "div.veil dim"},
        {"taken_by", "div.veil.dim"},
        {"error",
         "The click landed on div.veil.dim instead of the target, so the target was not clicked; nothing happened on "
         "the page. Close or move what lies over the target (a banner, a dialog's backdrop) or scroll it clear, then "
         "retry."}}},
      // The element took the click, whatever the page made of it: clicking again could act twice.
      {"a control that ignores the click", "#still", {},
       {{"status", "clicked"}, {"text", "Still"}, {"transport", "cdp-input"}}},
      {"a disabled control is never clicked", "#off", {},
       {{"status", "disabled"},
        {"text", "Switched off"},
        {"element", "button \"Switched off\""},
        {"error",
         "button \"Switched off\" is disabled, so nothing was clicked: the page does not let it be used yet. Do what "
         "the page asks first (fill in or choose what it needs), then retry."}}},
      {"an empty text takes the first match", ".item", "",
       {{"status", "clicked"}, {"text", "First"}, {"transport", "cdp-input"}}},
      {"apostrophe and backslash", "button", "it's a \\ path",
       {{"status", "clicked"}, {"text", "it's a \\ path"}, {"transport", "cdp-input"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(judged(session().input().clickBySelector(c.selector, c.text)), c.expected) << c.what;
  EXPECT_EQ(mainWorld("document.title"), "Quoted");
  EXPECT_EQ(mainWorld("JSON.stringify(clicks)"), R"([["DIV",true],["still",true],["SPAN",true],["quoted",true]])")
      << "the overlay got the trusted press";
}

TEST_F(ClickBySelector, SelectorsAndTextsReachThePageAsWritten) {
  load("/actions.html");
  json colon = session().input().clickBySelector(".md\\:flex", std::nullopt);
  EXPECT_EQ(colon.value("text", ""), "Colon class") << colon.dump();
  json lines = session().input().clickBySelector("pre.quote", "one\nline");
  EXPECT_EQ(lines.value("text", ""), "line one\nline two") << lines.dump();
  json invalid = session().input().clickBySelector("#grow)'\"", std::nullopt);
  EXPECT_EQ(invalid.value("error", ""), "click failed") << invalid.dump();
  EXPECT_TRUE(invalid.contains("details"));
  EXPECT_EQ(mainWorld("typeof window.x"), "undefined");

  mainWorld("document.getElementById('tiny').style.cssText = 'height: 0; padding: 0; border: 0; overflow: hidden'");
  EXPECT_EQ(session().input().clickBySelector("#tiny", std::nullopt),
            json({{"status", "clicked"}, {"text", "Tiny"}, {"transport", "js-fallback"}}));
  EXPECT_EQ(mainWorld("JSON.stringify(events)"), R"([["tiny",false]])");
}

TEST_F(ClickBySelector, LinksStayInTheTabAndOnlyOneTheClickMissedIsFollowed) {
  load("/actions.html");
  json blank = session().input().clickBySelector("#blank", std::nullopt);
  EXPECT_EQ(blank.value("popup_rewrite", ""), "target=_blank → _self (navigation landed in pinned tab)") << blank.dump();

  // The page handled its link: loading the address as well would act twice.
  load("/actions.html");
  json cancelled = session().input().clickBySelector("#cancelled", std::nullopt);
  EXPECT_EQ(cancelled.value("status", ""), "clicked") << cancelled.dump();
  EXPECT_FALSE(cancelled.contains("link_direct_navigation")) << cancelled.dump();
  EXPECT_EQ(path(), "/actions.html");

  // A layer over the page takes the click: the link is loaded in its place.
  load("/actions.html");
  mainWorld("document.body.insertAdjacentHTML('beforeend', '<div id=\"shade\"></div>')");
  json covered = session().input().clickBySelector("#cancelled", std::nullopt);
  EXPECT_EQ(covered.value("status", ""), "clicked") << covered.dump();
  EXPECT_EQ(covered["link_direct_navigation"], pages_.url("/child.html?direct"));
  EXPECT_FALSE(covered.contains("warning")) << covered.dump();
  EXPECT_EQ(path(), "/child.html?direct");

  // A link that took the click and whose page let it be (a download) is not loaded a second time.
  load("/actions.html");
  json download = session().input().clickBySelector("#download", std::nullopt);
  EXPECT_EQ(download.value("status", ""), "clicked") << download.dump();
  EXPECT_FALSE(download.contains("link_direct_navigation")) << download.dump();
  EXPECT_EQ(path(), "/actions.html");

  // A link whose page is slow to answer is on its way: loading it again would repeat the request.
  pages_.addRoute("/slow.html", {.body = "<title>Slow</title>", .delay = std::chrono::milliseconds(3000)});
  load("/actions.html");
  json slow = session().input().clickBySelector("#slow", std::nullopt);
  EXPECT_FALSE(slow.contains("link_direct_navigation")) << slow.dump();
}

}  // namespace
}  // namespace vexa
