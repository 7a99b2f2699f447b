// The "options", "select_option" and "scroll" rows as they run in a real
// headless Chromium: the table builds each script and the session's page
// scans evaluate it in the page's own world.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "browser/page_scan_calls.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "embedding/embedding_engine.h"
#include "web/chrome_page_actions.h"

namespace vexa {
namespace {

const std::string kPages = vexa::testing::testDataDir() + "/page_scripts";

// The browser, the page server and the tab are static and shared by the whole suite, since
// starting them is slow, while the scans and services are members made anew for each test. Page
// state therefore outlives a test, and each one begins by loading its own document.
class ChromePageScripts : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this function at once and leaves tab_ null, which is the sign
  // SetUp looks for to skip the tests.
  static void SetUpTestSuite() {
    auto started = testing::HeadlessChromium::start();
    ASSERT_TRUE(started) << started.error();
    browser_ = std::make_unique<testing::HeadlessChromium>(std::move(*started));
    pages_ = std::make_unique<testing::FixtureHttpServer>(kPages);
    auto tab = testing::prepareNewTab(*browser_);
    ASSERT_TRUE(tab) << tab.error();
    tab_ = std::make_unique<testing::PreparedTab>(std::move(*tab));
    // The viewport is pinned because the scroll expectations are worked out from it: with a height
    // of 600, "half" has to mean 300.
    tab_->client->send("Emulation.setDeviceMetricsOverride",
                       json{{"width", 1000}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}});
  }
  static void TearDownTestSuite() {
    // Teardown runs opposite to setup, so the tab goes while the browser it was prepared from
    // still exists.
    tab_.reset();
    pages_.reset();
    browser_.reset();
  }
  // services_ only points at its sibling members, so it is wired for each fixture object and is
  // good for just as long as that object lives.
  void SetUp() override {
    if (!tab_) GTEST_SKIP() << "no browser";
    services_.scans = &scans_;
    services_.embeddings = &noModel_;
  }

  // ASSERT_TRUE here leaves load alone and not the calling test: a failed load is reported, but
  // the test body carries on.
  static void load(const std::string& page) {
    ASSERT_TRUE(testing::loadDocument(*tab_->client, pages_->url("/" + page))) << "no load of " << page;
  }

  // The page's own world, by value, promises awaited.
  static json evaluate(const std::string& expression) {
    json reply = tab_->client->send("Runtime.evaluate",
                                    json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    // A refused protocol call and an exception thrown by the script arrive under different keys,
    // and both are turned into an "error" field.
    if (reply.contains("error")) return {{"error", reply["error"]}};
    if (reply.contains("exceptionDetails")) {
      const json& details = reply["exceptionDetails"];
      std::string text = details.value("text", std::string("JS exception"));
      // The exception's own description, where there is one, replaces the more general text.
      if (details.contains("exception")) text = details["exception"].value("description", text);
      return {{"error", text}, {"exception", details}};
    }
    // An expression that yields undefined carries no "value" and comes out as JSON null.
    return {{"status", "ok"}, {"result", reply["result"].value("value", json())}};
  }
  // After an error there is no "result" key, so indexing gives null and the caller's comparison
  // fails instead of throwing.
  static json value(const std::string& expression) { return evaluate(expression)["result"]; }

  // The action name is read from the arguments, which are also passed on whole; "action" must
  // therefore be present and a string.
  json run(json arguments) {
    std::string action = arguments["action"];
    return chrome_page_actions::run(services_, *tab_->session, action, arguments);
  }
  // The script's JSON answer of a row that succeeded, kept as the evaluation's text.
  json answer(const json& arguments) {
    // EXPECT is used since ASSERT cannot return from a function with a value. A missing result is
    // parsed as "null", so the comparison that follows fails cleanly.
    json result = run(arguments);
    EXPECT_EQ(result["status"], "ok") << result.dump();
    return json::parse(result.value("result", std::string("null")));
  }

  EmbeddingEngine noModel_;
  // Declared after noModel_ because it is constructed from it; members are initialised in
  // declaration order.
  SessionScanCalls scans_{noModel_};
  WebServices services_;
  static inline std::unique_ptr<testing::HeadlessChromium> browser_;
  static inline std::unique_ptr<testing::FixtureHttpServer> pages_;
  static inline std::unique_ptr<testing::PreparedTab> tab_;
};

TEST_F(ChromePageScripts, OptionsAreListedAndChosenExactlyBeforeByContainment) {
  load("select.html");
  EXPECT_EQ(answer({{"action", "options"}, {"selector", "#size"}}),
            json::parse(R"({"status":"read","count":3,"options":[
              {"value":"xl","text":"Extra Large","selected":false},
              {"value":"l","text":"Large","selected":false},
              {"value":"s","text":"Small","selected":true}]})"));
  struct Case {
    std::string wanted;
    json picked;
  };
  // "Large" is also contained in "Extra Large", which is listed first, yet the exact match wins.
  // "lar" equals nothing and takes the first option containing it. "XL" appears in no text, so it
  // can only match through the value, ignoring case.
  const Case cases[] = {
      {"Large", {{"status", "selected"}, {"value", "l"}, {"text", "Large"}}},
      {"lar", {{"status", "selected"}, {"value", "xl"}, {"text", "Extra Large"}}},
      {"S", {{"status", "selected"}, {"value", "s"}, {"text", "Small"}}},
      {"XL", {{"status", "selected"}, {"value", "xl"}, {"text", "Extra Large"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer({{"action", "select_option"}, {"selector", "#size"}, {"text", c.wanted}}), c.picked) << c.wanted;
  // Expected failures go through run, because answer insists on an "ok" status.
  EXPECT_EQ(run({{"action", "select_option"}, {"selector", "#size"}, {"text", "huge"}}),
            json({{"error", "option not found"}, {"text", "huge"}}));
  // The last successful case picked "xl", and the failed search for "huge" must leave that choice
  // alone.
  EXPECT_EQ(value("document.getElementById('size').value"), "xl");
  // Every choice fires input and then change, both already seeing the new value: four choices make
  // eight entries, and "huge" adds none.
  EXPECT_EQ(value("seen.join()"), "input:l,change:l,input:xl,change:xl,input:s,change:s,input:xl,change:xl");

  EXPECT_EQ(run({{"action", "options"}, {"selector", "#note"}}),
            json({{"error", "not a <select> element"}, {"tag", "P"}}));
  EXPECT_EQ(run({{"action", "select_option"}, {"selector", "#note"}, {"text", "Large"}}),
            json({{"error", "not a <select> element"}, {"tag", "P"}}));
  // "a[" is not valid CSS, so the lookup throws in the page, and the row reports an exception
  // rather than a selector that matched nothing.
  json thrown = run({{"action", "options"}, {"selector", "a["}});
  EXPECT_TRUE(thrown.contains("exception")) << thrown.dump();
}

TEST_F(ChromePageScripts, SelectorsAndTextsReachThePageExactly) {
  load("select.html");
  const std::string awkward = "select[data-name=\"O'Brien \\\\ size\"]";
  EXPECT_EQ(answer({{"action", "options"}, {"selector", awkward}})["count"], 2);
  // The search text starts with a small letter, while the answer gives the option's own spelling
  // with a capital.
  EXPECT_EQ(answer({{"action", "select_option"}, {"selector", awkward}, {"text", "it's a \\ choice"}}),
            json({{"status", "selected"}, {"value", "b"}, {"text", "It's a \\ choice"}}));
  // Each text holds something that could end or break a script literal: a quote, a backslash, a
  // line break, a closing tag or the U+2028 separator. The echo must equal the input exactly, and
  // it comes back under "text" although it was sent as "value".
  for (std::string text : {"it's gone", "back\\slash", "line\nbreak", "');alert(1);('", "\"}</script>\u2028"}) {
    EXPECT_EQ(run({{"action", "select_option"}, {"selector", awkward}, {"value", text}}),
              json({{"error", "option not found"}, {"text", text}}));
  }
  const std::string unmatched = "[data-name=\"it's \\\\ gone\"]";
  EXPECT_EQ(run({{"action", "options"}, {"selector", unmatched}}),
            json({{"error", "selector not found"}, {"selector", unmatched}}));
}

TEST_F(ChromePageScripts, ScrollMovesByItsAmountOrToItsTarget) {
  load("tall.html");
  auto scroll = [&](json arguments) {
    arguments["action"] = "scroll";
    return run(arguments);
  };
  // With no arguments the page moves by 400 from the top; "from" is the position before the scroll
  // and scroll_y the one after it.
  json first = scroll(json::object());
  EXPECT_EQ(first["jsResult"], "{\"scrolled\":true,\"from\":0}");
  EXPECT_EQ(first["scroll_y"], 400);
  EXPECT_EQ(first["kind"], "amount");
  EXPECT_FALSE(first.contains("amount"));
  EXPECT_FALSE(first.contains("error"));
  // The steps build on each other: 400 + 120.9 is expected as 520, where rounding would give 521,
  // and 520 - 200 is 320.
  EXPECT_EQ(scroll({{"dy", 120.9}})["scroll_y"], 520);
  EXPECT_EQ(scroll({{"dy", -200}})["scroll_y"], 320);
  EXPECT_EQ(scroll({{"amount", "top"}})["scroll_y"], 0);
  json page = scroll({{"amount", "PAGE"}});
  EXPECT_EQ(page["amount"], "page");
  EXPECT_EQ(page["scroll_y"], value("window.innerHeight"));
  // Starting from the 600 that "PAGE" reached, half a viewport adds 300.
  EXPECT_EQ(scroll({{"amount", "half"}})["scroll_y"], 600 + 300);
  // When both are given dy wins over amount: 900 + 10 is 910, not 1200.
  EXPECT_EQ(scroll({{"amount", "300"}, {"dy", 10}})["scroll_y"], 910);

  // The rectangle's top is relative to the viewport, so adding scrollY gives a document position
  // that holds wherever the page stands now.
  int target = value("Math.round(document.getElementById('target').getBoundingClientRect().top + scrollY)");
  json bySelector = scroll({{"selector", "#target"}});
  EXPECT_EQ(bySelector["kind"], "selector");
  // The scroll stops 80 pixels short, leaving the target a little below the top edge.
  EXPECT_EQ(bySelector["scroll_y"], target - 80);

  // The shortest visible text wins; hidden elements never match.
  struct Case {
    std::string text;
    std::string tag;
    std::string id;
  };
  const Case cases[] = {
      {"REVIEWS", "A", ""},
      {"shared words", "DIV", "visible-long"},
      {"first line\nit's a back\\slash", "P", "two-lines"},
  };
  for (const auto& c : cases) {
    json byText = scroll({{"text", c.text}});
    json script = json::parse(byText["jsResult"].get<std::string>());
    EXPECT_EQ(script["tag"], c.tag) << c.text;
    EXPECT_EQ(script["text"], c.text) << c.text;
    EXPECT_FALSE(byText.contains("error")) << c.text;
    // A case without an id has only its tag and text checked, not its position.
    if (!c.id.empty()) {
      EXPECT_EQ(byText["scroll_y"], value("Math.max(0, Math.round(document.getElementById('" + c.id +
                                          "').getBoundingClientRect().top + scrollY - 80))"))
          << c.text;
    }
  }
  // The status stays "scrolled" even when nothing matched, so a caller has to look at "error" to
  // learn of a miss.
  json hidden = scroll({{"text", "Secret phrase"}});
  EXPECT_EQ(hidden["status"], "scrolled");
  EXPECT_EQ(hidden["error"], "text not found");
  json gone = scroll({{"selector", "#gone"}});
  EXPECT_EQ(gone["error"], "selector not found");
  // A script that throws returns nothing, hence no jsResult, and the exception's text becomes the
  // error.
  json invalid = scroll({{"selector", "a["}});
  EXPECT_TRUE(invalid["error"].get<std::string>().find("SyntaxError") != std::string::npos) << invalid.dump();
  EXPECT_FALSE(invalid.contains("jsResult"));
}

}  // namespace
}  // namespace vexa
