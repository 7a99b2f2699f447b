// What surrounds a trusted click: the activation gesture, the adoption of a
// tab the click opened, the page fingerprint and the hit test. Real headless
// Chromium where the page decides; the scripted endpoint for target lists a
// real browser will not produce on demand.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/test_paths.h"
#include "base/test_support.h"
#include "base/json.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/chromium_page_test.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/scripted_session.h"
#include "browser/testing/slow_start.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// PageReadings hands this directory to its page server and Adoption serves it from its own, so a
// path such as "/hits.html" means the same page in both.
const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/trusted_input";

// The value in the page's own world; null when there is none.
json valueIn(CDPClient& client, const std::string& expression) {
  // returnByValue asks for the result as plain JSON rather than a handle to an object in the page,
  // which is what lets the tests compare it directly with numbers, strings and booleans.
  json reply = client.send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}});
  const json* result = base::objectField(reply, "result");
  // An expression that yields undefined, and a reply without a result at all, both end as null
  // here. A test that expects json() therefore accepts either.
  return result ? result->value("value", json()) : json();
}

// True once the page's expression holds; the page answers on its own time.
bool eventually(CDPClient& client, const std::string& expression, std::chrono::milliseconds limit = 15s) {
  // The steady clock keeps the limit right even when the system time is set during the wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Comparing with true accepts the JSON boolean alone. A null from a failed reading or a number
    // such as 1 counts as not yet, so an expression has to be a comparison, as in "scrolls === 1".
    if (valueIn(client, expression) == true) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class PageReadings : public testing::ChromiumPageTest {
 protected:
  PageReadings() : ChromiumPageTest(kFixtures) {}
  CDPClient& client() { return *tab_->client; }
};

TEST_F(PageReadings, TheGestureReachesThePageOnce) {
  load("/mouse.html");
  // Three calls must end in one scroll. The first sets userActivityPrimed in the input state,
  // which the last line of this test reads back, and the later ones find the page already primed.
  for (int click = 0; click < 3; ++click) tab_->session->input().primeUserActivation(client());
  // The page counts scrolls in its own time, so the count is polled. Reading it once right after
  // the calls could still give 0.
  ASSERT_TRUE(eventually(client(), "scrolls === 1")) << valueIn(client(), "scrolls");
  EXPECT_EQ(valueIn(client(), "scrollY"), 0) << "the gesture scrolls back";
  std::this_thread::sleep_for(200ms);  // a second gesture, were there one, would have scrolled by now
  EXPECT_EQ(valueIn(client(), "scrolls"), 1);
  EXPECT_TRUE(tab_->session->input().withState([](TrustedInput::State& s) { return s.userActivityPrimed; }));
}

TEST_F(PageReadings, TheFingerprintReadsThePage) {
  load("/hits.html");
  // Without a point the fingerprint covers the page as a whole: address, title, length of the text
  // and the numbers of buttons and inputs.
  auto print = TrustedInput::clickFingerprint(client());
  ASSERT_TRUE(print);
  EXPECT_EQ(print->url, pages_.url("/hits.html"));
  EXPECT_EQ(print->title, "Hits");
  // innerText.length counts UTF-16 units, so the fingerprint has to use the same unit to agree
  // with it.
  EXPECT_EQ(print->bodyLen, valueIn(client(), "document.body.innerText.length").get<int64_t>());
  EXPECT_GT(print->bodyLen, 0);
  EXPECT_EQ(print->buttons, 0);
  EXPECT_EQ(print->inputs, 0);

  // A class toggle is no change at all; new text of the body is measured in UTF-16 units.
  valueIn(client(), "document.getElementById('card').classList.toggle('on')");
  // Both sides are optionals and are compared whole. A reading that failed here would be unequal
  // to the print taken before, so it cannot pass for an unchanged page.
  EXPECT_EQ(TrustedInput::clickFingerprint(client()), print);
  // The doubled backslash lets the escape reach the page, where JavaScript turns it into the
  // character. U+1F600 lies above U+FFFF and takes a surrogate pair, hence the growth by 2.
  valueIn(client(), "document.querySelector('p').append('\\u{1F600}')");
  auto longer = TrustedInput::clickFingerprint(client());
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->bodyLen - print->bodyLen, 2) << "one emoji, two UTF-16 units";
  valueIn(client(), "document.body.append(document.createElement('button'))");
  EXPECT_EQ(TrustedInput::clickFingerprint(client())->buttons, 1);

  // This step comes last because the readings above need the body. A missing body must still give
  // a fingerprint, with a length of 0, and not an empty optional.
  valueIn(client(), "document.body.remove()");
  EXPECT_EQ(TrustedInput::clickFingerprint(client())->bodyLen, 0) << "a page without a body";
}

TEST_F(PageReadings, TheFingerprintAtAPointReadsTheControlThereAndWhatItOwns) {
  load("/controls.html");
  // One row: the point to read at, the script run between two readings there, and whether the
  // readings have to differ.
  struct Case {
    const char* what;
    TrustedInput::ViewportPoint at;
    const char* change;
    bool changed;
  };
  // The page is loaded once for the whole table, so the order of the rows matters. Unticking the
  // box is a change only because the row before it ticked it. The last two rows alter the page in
  // ways a click on that control is not judged by.
  const Case cases[] = {
      {"the label's box ticked", {150, 20}, "gift.checked = true", true},
      {"the label's box unticked", {150, 20}, "gift.checked = false", true},
      {"the button's expanded state", {150, 70}, "more.setAttribute('aria-expanded', 'true')", true},
      {"the panel the button controls", {150, 70}, "panel.hidden = false", true},
      {"another option chosen", {150, 170}, "size.selectedIndex = 1", true},
      {"a field's value", {150, 220}, "comment.value = 'shorT'", true},
      {"a box elsewhere on the page", {150, 20}, "far.checked = true", false},
      {"a class of the control", {150, 20}, "gift.parentElement.classList.add('lit')", false},
  };
  for (const auto& c : cases) {
    // The first reading is taken anew for each row, so what earlier rows left behind is on both
    // sides of the comparison and does not count as a change.
    auto before = TrustedInput::clickFingerprint(client(), c.at);
    valueIn(client(), c.change);
    auto after = TrustedInput::clickFingerprint(client(), c.at);
    ASSERT_TRUE(before && after) << c.what;
    // A point that missed its control would make the "false" rows pass for the wrong reason; a
    // non-empty reading rules that out.
    EXPECT_FALSE(before->controls.empty()) << c.what;
    EXPECT_EQ(TrustedInput::pageChanged(*before, *after), c.changed) << c.what << ": " << before->controls;
  }
  EXPECT_EQ(TrustedInput::clickFingerprint(client())->controls, "") << "no point, no control";
}

TEST(ClickFingerprint, ChangesAtTwentyCharactersOfTextOrAnyOtherField) {
  // The fields are address, title, text length, buttons and inputs. The sixth, the state of the
  // controls, is left out here and given only in the last row of the table.
  const TrustedInput::ClickFingerprint base{"https://a.test/", "A", 100, 3, 2};
  struct Case {
    const char* what;
    TrustedInput::ClickFingerprint after;
    bool changed;
  };
  // The text may drift by up to 19 units either way from 100: 81 and 119 are no change, 80 and 120
  // are. For the other fields a single difference is enough.
  const Case cases[] = {
      {"same", base, false},
      {"19 more characters", {"https://a.test/", "A", 119, 3, 2}, false},
      {"20 more characters", {"https://a.test/", "A", 120, 3, 2}, true},
      {"20 fewer characters", {"https://a.test/", "A", 80, 3, 2}, true},
      {"19 fewer characters", {"https://a.test/", "A", 81, 3, 2}, false},
      {"another address", {"https://a.test/#x", "A", 100, 3, 2}, true},
      {"another title", {"https://a.test/", "B", 100, 3, 2}, true},
      {"one more button", {"https://a.test/", "A", 100, 4, 2}, true},
      {"one input fewer", {"https://a.test/", "A", 100, 3, 1}, true},
      {"lengths at both ends of the range", {"https://a.test/", "A", INT64_MIN, 3, 2}, true},
      {"a control's state", {"https://a.test/", "A", 100, 3, 2, "true"}, true},
  };
  // Both orders are checked because the answer must not depend on which fingerprint was taken
  // first.
  for (const auto& c : cases) {
    EXPECT_EQ(TrustedInput::pageChanged(base, c.after), c.changed) << c.what;
    EXPECT_EQ(TrustedInput::pageChanged(c.after, base), c.changed) << c.what << ", the other way round";
  }
  // The distance from INT64_MIN to INT64_MAX does not fit into a signed 64-bit integer, so a plain
  // subtraction would overflow. The row is taken by its index, 9, which has to follow when rows
  // are inserted above it.
  TrustedInput::ClickFingerprint top = base;
  top.bodyLen = INT64_MAX;
  EXPECT_TRUE(TrustedInput::pageChanged(top, cases[9].after));

  // Numbers from the page lose their fraction toward zero, so -7.9 becomes -7. A number beyond the
  // 64-bit range, a string, even "7", and null all become 0.
  EXPECT_EQ(TrustedInput::fingerprintNumber(json(7)), 7);
  EXPECT_EQ(TrustedInput::fingerprintNumber(json(-7.9)), -7);
  EXPECT_EQ(TrustedInput::fingerprintNumber(json(1e300)), 0);
  EXPECT_EQ(TrustedInput::fingerprintNumber(json("7")), 0);
  EXPECT_EQ(TrustedInput::fingerprintNumber(json()), 0);
}

TEST_F(PageReadings, TheHitTestNamesTheTopmostElementAndFailsOpen) {
  load("/hits.html");
  // ok says whether the click may go ahead. topTag names the element found at the point and is
  // filled on a miss too, so that a refusal can say what was in the way.
  struct Case {
    const char* what;
    std::optional<std::string> selector;
    double x, y;
    bool ok;
    const char* topTag;
  };
  // A hit on a child of the match counts as a hit on the match. A point outside the viewport is
  // refused with "none", while a selector the page cannot parse lets the click through. The
  // selectors with quotes, backslashes and line breaks check that such text arrives in the page as
  // data.
  const Case cases[] = {
      {"inside the match", "#card", 150, 25, true, "div.card primary"},
      {"a child of the match", "div.card", 10, 10, true, "span"},
      {"a long class is cut to 40", "#long", 20, 120, true, "div.aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd"},
      {"another element", "#long", 150, 25, false, "div.card primary"},
      {"outside the viewport", "#card", -50, 99999, false, "none"},
      {"no selector asks nothing", std::nullopt, -50, -50, true, ""},
      {"apostrophe and backslash", "[data-note=\"it's a \\\\ card\"]", 150, 25, true, "div.card primary"},
      {"line break and quotes", "#card,\n'x'", 150, 25, true, "div.card primary"},
      {"a selector the page cannot parse", "#card)'\"", 150, 25, true, "div.card primary"},
  };
  for (const auto& c : cases) {
    auto hit = TrustedInput::hitTest(client(), c.selector, c.x, c.y);
    EXPECT_EQ(hit.ok, c.ok) << c.what;
    EXPECT_EQ(hit.topTag, c.topTag) << c.what;
  }
  EXPECT_EQ(valueIn(client(), "typeof window.x"), "undefined") << "nothing in a selector ran as script";
}

// Vexa's own browser over its pipe, as the running server has it.
class Adoption : public ::testing::Test {
 protected:
  // A failed ASSERT in here makes gtest skip the test body but still run TearDown, so the browser
  // is terminated in that case as well.
  void SetUp() override {
    json launched = testing::launchAllowingSlowStart(*session);
    ASSERT_EQ(launched.value("status", ""), "launched") << launched.dump();
    json there = session->tabs().navigateAndSummarize(pages.url("/popups.html"));
    ASSERT_EQ(there.value("status", ""), "navigated") << there.dump();
  }
  void TearDown() override { session->launcher().terminate(); }

  // This returns a copy of the shared pointer. A test that holds it can still question the old
  // client after an adoption has put another one in its place.
  std::shared_ptr<CDPClient> client() { return session->withState([](CDPBridge::State& s) { return s.client; }); }
  // The result is a snapshot. It does not follow later changes, so the tests take a new one after
  // each click.
  CDPBridge::State state() {
    return session->withState([](CDPBridge::State& s) { return s; });
  }
  // A trusted click in the order the click paths keep, once the tabs it
  // opens (and the tabs `meanwhile` opens) have reached the browser's list.
  json click(double x, double y, size_t opens, const std::string& movesTo = {},
             const std::function<void()>& meanwhile = {}) {
    // The pinned client and the list of tabs are both taken before the click. The client may be
    // replaced by the adoption, and a tab counts as new only when it is missing from this list.
    auto pinned = client();
    auto before = session->input().pageTargetIds();
    session->input().primeUserActivation(*pinned);
    TrustedInput::mouseClickAt(*pinned, x, y);
    if (meanwhile) meanwhile();
    auto deadline = std::chrono::steady_clock::now() + 15s;
    // The loop waits until the list has grown by `opens`; with 0 it ends at once. After the
    // deadline the click goes on with what is there, and the caller's expectations report the
    // missing tab.
    while (session->input().pageTargetIds().size() < before.size() + opens &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    // Where the click also moves the pinned tab, its new address must be in place before the
    // adoption looks at it, or the tab would seem to have stayed put.
    if (!movesTo.empty()) eventually(*pinned, "location.href.endsWith('" + movesTo + "')");
    return session->tabs().adoptSpawnedTab(*pinned, state().pageUrl, before);
  }

  // Members are built from the top down and destroyed from the bottom up, so the session starts
  // after the temporary home and the page server exist and is gone before they are.
  testing::ScopedTempHome home;
  testing::FixtureHttpServer pages{kFixtures};
  std::shared_ptr<CDPBridge> session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
};

TEST_F(Adoption, ATabTheClickOpenedBecomesThePinnedTabAndGetsItsOwnGesture) {
  // Holding the opener's client keeps the object alive past the adoption, so its closed connection
  // can be checked below.
  auto opener = client();
  std::string openerId = *state().currentTargetId;
  // The click goes to fixed coordinates, so the page has to be laid out before it is sent.
  ASSERT_TRUE(eventually(*opener, "document.readyState === 'complete'"));

  json report = click(120, 120, 1);
  // This must be an ASSERT: report["new_tab_adopted"] on a missing key would insert a null, and
  // the lookups in it that follow would be invalid.
  ASSERT_TRUE(report.contains("new_tab_adopted")) << report.dump();
  EXPECT_FALSE(report.contains("spawned_extra_tabs")) << report.dump();
  const json& adopted = report["new_tab_adopted"];
  EXPECT_EQ(adopted["url"], pages.url("/child.html?n=1"));
  EXPECT_EQ(adopted["reason"],
            "click spawned a tab while pinned stayed put; pinned pointer now follows the spawned tab");

  auto now = state();
  EXPECT_EQ(now.currentTargetId, adopted["target_id"].get<std::string>());
  EXPECT_NE(now.currentTargetId, openerId);
  EXPECT_TRUE(now.ownedTargetIds.contains(adopted["target_id"]));
  EXPECT_EQ(now.pageUrl, pages.url("/child.html?n=1"));
  // The flag speaks for one page. The adoption resets it, which is why the priming at the end of
  // this test reaches the new tab and is not skipped.
  EXPECT_FALSE(session->input().withState([](TrustedInput::State& s) { return s.userActivityPrimed; }));
  ASSERT_NE(now.client, opener);
  EXPECT_TRUE(now.client->isConnected());
  EXPECT_FALSE(opener->isConnected()) << "the old connection is let go once the new one stands";
  EXPECT_EQ(valueIn(*now.client, "document.title"), "Child");
  EXPECT_TRUE(session->input().pageTargetIds().contains(openerId)) << "the opener stays open";
  EXPECT_EQ(valueIn(*opener, "scrolls"), json()) << "no reading through a closed connection";

  session->input().primeUserActivation(*now.client);
  EXPECT_TRUE(eventually(*now.client, "scrolls === 1")) << "the new page gets the gesture too";
}

TEST_F(Adoption, TwoNewTabsAdoptOneAndCountTheOther) {
  // One user activation opens one popup; the second tab comes from elsewhere meanwhile.
  json report = click(120, 120, 2, {}, [&] {
    // The browser's own connection creates this tab, so it needs no user activation and leaves the
    // pinned page alone.
    session->launcher().browser()->send("Target.createTarget", json{{"url", pages.url("/child.html?n=2")}});
  });
  ASSERT_TRUE(report.contains("new_tab_adopted")) << report.dump();
  EXPECT_EQ(report["spawned_extra_tabs"], 1);
  // Either of the two tabs may be the adopted one. The test asks only that the report and the
  // session name the same tab.
  EXPECT_EQ(state().currentTargetId, report["new_tab_adopted"]["target_id"].get<std::string>());
}

TEST_F(Adoption, APinnedTabThatMovedAdoptsNothing) {
  std::string pinned = *state().currentTargetId;
  // This click moves the pinned tab and opens another. The session stays with the tab that moved,
  // and the new one is merely counted.
  json report = click(120, 320, 1, "/child.html?moved");
  EXPECT_EQ(report, json({{"spawned_extra_tabs", 1}}));
  EXPECT_EQ(state().currentTargetId, pinned);

  // The tab opened by the first click is already in this click's list of earlier tabs, so it is
  // not counted a second time and the report is empty.
  EXPECT_EQ(click(500, 600, 0), json::object()) << "a click that opens nothing";
}

// The scripted endpoint lists what a click "opened"; a connection to it is refused.
TEST(ScriptedAdoption, OnlyReachablePageTargetsCountAndARefusedTabLeavesThePinnedOneWorking) {
  auto page = [](const char* id, const std::string& url) {
    return json{{"id", id}, {"type", "page"}, {"url", "about:blank"}, {"webSocketDebuggerUrl", url}};
  };
  // `spawned` is a function because the endpoint's port is known only once the server of that row
  // is running.
  struct Case {
    const char* what;
    std::function<json(const std::string& endpoint)> spawned;
    json report;
    bool readsLocation;  // only a new page tab is worth a reading of the pinned one
  };
  // The first row is dropped for its type. The second is a page whose socket address has another
  // port, so it is counted but not connected to. The third has the right address and fails on
  // connecting, which leaves an empty report.
  const Case cases[] = {
      {"a worker is no tab",
       [](const std::string&) {
         return json{{"id", "W"}, {"type", "service_worker"}, {"url", "https://a.test/sw.js"}};
       },
       json::object(), false},
      {"a tab without a loopback address of this endpoint is only counted",
       [&](const std::string&) { return page("NEW", "ws://127.0.0.1:1/devtools/page/NEW"); },
       {{"spawned_extra_tabs", 1}}, true},
      {"a refused connection adopts nothing",
       [&](const std::string& endpoint) { return page("NEW", endpoint + "/devtools/page/NEW"); }, json::object(),
       true},
  };
  for (const auto& c : cases) {
    testing::ScriptedSession scripted;
    auto& session = *scripted.session;
    // From here the session takes its list of targets from the scripted server.
    session.launcher().adoptReattached(scripted.server.port(), 0);
    session.withState([](CDPBridge::State& s) { s.currentTargetId = "FAKE"; });
    auto before = session.input().pageTargetIds();
    // The list before the click must hold the pinned target alone, so that whatever else the
    // server lists later is new.
    ASSERT_EQ(before, std::set<std::string>{"FAKE"});
    std::string endpoint = "ws://127.0.0.1:" + std::to_string(scripted.server.port());
    json listed = json::array({page("FAKE", scripted.server.webSocketURL()), c.spawned(endpoint)});
    scripted.server.setTargets([listed] { return listed; });
    // The pinned connection was verified before; every new one is refused.
    scripted.server.setHandler([](testing::FakeDevToolsServer::Peer& peer, const json& command) {
      std::string method = command.value("method", "");
      // Closing on this command makes a new connection fail its check, with 1011, the WebSocket
      // code for an internal error. The pinned client does not need the command any more and stays
      // connected.
      if (method == "Browser.getVersion") return peer.close(1011);
      if (method == "Runtime.evaluate")
        return peer.reply(command["id"], {{"result", {{"type", "string"}, {"value", "about:blank"}}}});
      peer.reply(command["id"], json::object());
    });

    size_t readings = scripted.commandsNamed("Runtime.evaluate");
    EXPECT_EQ(session.tabs().adoptSpawnedTab(*scripted.client, "about:blank", before), c.report) << c.what;
    // Readings are counted as a difference because the setup may have sent some of its own.
    EXPECT_EQ(scripted.commandsNamed("Runtime.evaluate") > readings, c.readsLocation) << c.what;
    auto [client, current] = session.withState([](CDPBridge::State& s) { return std::pair(s.client, s.currentTargetId); });
    EXPECT_EQ(client, scripted.client) << c.what;
    EXPECT_EQ(current, "FAKE") << c.what;
    EXPECT_TRUE(client->isConnected()) << c.what;
    // A failed adoption must leave more than the right pointer: the old connection still has to
    // carry a click through to its answer.
    EXPECT_EQ(session.input().clickAt(1, 2)["status"], "clicked") << c.what << ": the pinned tab still takes input";
  }
}

}  // namespace
}  // namespace vexa
