// The scripted-browser layer and the injector against a real page.
#include <gtest/gtest.h>

#include "browser/testing/scripted_page_test.h"
#include "web/script_injector.h"

namespace vexa {
namespace {

class ScriptedBrowserInChromium : public testing::ScriptedPageTest {};

// The page is a real one reached through the Safari entry points, so results follow JavaScript
// itself: 6 * 7 comes back as the number 42 with its text, and void 0 as the no-result error. A
// pattern is matched as part of the address, as /front.html shows.
TEST_F(ScriptedBrowserInChromium, RunsInTheRightTabAndReadsItsAnswer) {
  openHtml("/front.html", "<title>Front</title><p>front page</p>");
  EXPECT_EQ(ScriptInjector::runSafariScript("JSON.stringify({title: document.title})"), json({{"title", "Front"}}));
  EXPECT_EQ(ScriptInjector::runSafariScript("6 * 7"), json({{"result", 42}, {"raw", "42"}}));
  EXPECT_EQ(ScriptInjector::runSafariScript("'plain words'"), json({{"result", "plain words"}, {"raw", "plain words"}}));
  EXPECT_EQ(ScriptInjector::runSafariScript("void 0"), json({{"error", "no result from Safari"}}));
  EXPECT_EQ(ScriptInjector::runSafariScript("JSON.stringify(1)", std::string("no-such-page.example")),
            json({{"error", "no Safari tab matching 'no-such-page.example'"}}));
  EXPECT_EQ(ScriptInjector::runSafariScript("document.title", std::string("/front.html")),
            json({{"result", "Front"}, {"raw", "Front"}}));
  json thrown = ScriptInjector::runSafariScript("throw new Error('broken page script')");
  // Only the thrown message is looked for, because the error text around it is not fixed here.
  EXPECT_NE(thrown.value("error", "").find("broken page script"), std::string::npos) << thrown.dump();
  EXPECT_EQ(ScriptInjector::safariCurrentURL(), pages_.address());
}

TEST_F(ScriptedBrowserInChromium, TextsReachThePageUnchanged) {
  openHtml("/field.html", "<input id=f>");
  const std::string text = "quote \" apostrophe ' backslash \\ line\nfeed\r\ttab </script> café";
  // The text is spliced into the source twice: t returns it straight from the literal and must
  // match exactly, while v goes through the input, where the line breaks go and the tab stays.
  json answer = ScriptInjector::runSafariScript("var f = document.getElementById('f'); f.value = " + jsLiteral(text) +
                                                "; JSON.stringify({v: f.value, t: " + jsLiteral(text) + "})");
  EXPECT_EQ(answer.value("t", ""), text);
  EXPECT_EQ(answer.value("v", ""), "quote \" apostrophe ' backslash \\ linefeed\ttab </script> café")
      << "an input drops line breaks itself";
}

}  // namespace
}  // namespace vexa
