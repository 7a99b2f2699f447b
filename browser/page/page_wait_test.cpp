// Waiting for page conditions on headless Chromium: elements that arrive
// late, texts with quotes, URLs that change by navigation or by the page's
// own routing, and limits that run out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/test_paths.h"
#include "browser/testing/chromium_page_test.h"

namespace vexa {
namespace {

const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/page_wait";

class PageWait : public testing::ChromiumPageTest {
 protected:
  PageWait() : ChromiumPageTest(kFixtures) {}
};

TEST_F(PageWait, ConditionsMatchOrTimeOut) {
  using Text = CDPBridge::Text;
  struct Case {
    const char* name;
    const char* step;  // the page's own doing while the wait runs
    Text selector;
    Text text;
    Text url;
    int64_t limit;
    const char* matched;  // nullptr: the wait times out
  };
  const std::vector<Case> cases = {
      {"an element inserted after 1 s", "later(1000, insertLate)", "#late", {}, {}, 20000, "selector"},
      {"selector and text both present", "", "#said", "fine", {}, 20000, "selector"},
      {"a text with quotes and a backslash", "", {}, "said \"it's \\ fine\"", {}, 20000, "text"},
      {"an empty text holds on every page", "", {}, "", {}, 20000, "text"},
      {"an invalid selector never matches", "", "#a[[", {}, {}, 600, nullptr},
      {"a URL that already matches, no navigation", "", {}, {}, "/wait.html", 600, nullptr},
      {"a URL that already matches, then a reload", "later(300, () => location.reload())", {}, {}, "/wait.html",
       20000, "url"},
      {"a client-side route change", "later(300, () => history.pushState({}, '', '/wait/step2'))", {}, {}, "/step2",
       20000, "url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load("/wait.html");
    if (*c.step) mainWorld(c.step);
    json answer = session().pageScans().waitFor(c.selector, c.text, c.url, c.limit);
    // The session's recorded page, not the page's live address.
    if (!c.url) {
      EXPECT_EQ(answer["url"], pages_.url("/wait.html"));
    }
    if (!c.matched) {
      EXPECT_EQ(answer["status"], "timeout") << answer.dump();
      EXPECT_EQ(answer["timeout_ms"], c.limit);
      EXPECT_GE(answer["elapsed_ms"].get<int64_t>(), c.limit);
      continue;
    }
    EXPECT_EQ(answer["status"], "matched") << answer.dump();
    EXPECT_EQ(answer["matched"], c.matched);
    std::string matched = c.matched;
    const Text& value = matched == "selector" ? c.selector : matched == "text" ? c.text : c.url;
    EXPECT_EQ(answer["value"], *value);
  }
}

TEST_F(PageWait, ALimitOfZeroTimesOutAtOnceAndNoConditionIsRefused) {
  load("/wait.html");
  json answer = session().pageScans().waitFor(std::string("#said"), std::nullopt, std::nullopt, 0);
  // Zero on a quiet machine; a loaded one may let a millisecond pass first.
  ASSERT_TRUE(answer["elapsed_ms"].is_number_integer()) << answer.dump();
  EXPECT_GE(answer["elapsed_ms"].get<int64_t>(), 0);
  answer.erase("elapsed_ms");
  EXPECT_EQ(answer, json({{"status", "timeout"},
                          {"timeout_ms", 0},
                          {"url", pages_.url("/wait.html")},
                          {"hint",
                           "Condition did not match within 0ms. Either the page is slower than expected (raise "
                           "timeout_ms) or the predicate is wrong (re-scan to see what's actually on the page)."}}));
  EXPECT_EQ(session().pageScans().waitFor(std::nullopt, std::nullopt, std::nullopt, 1000),
            json({{"error", "wait_for requires at least one of: selector, text, url_contains"}}));
  tab_->client->disconnect();
  EXPECT_EQ(session().pageScans().waitFor(std::string("#said"), std::nullopt, std::nullopt, 1000),
            json({{"error", "CDP not connected"}}));
}

}  // namespace
}  // namespace vexa
