// What a click did, read from what the browser reported: the rules that turn
// the evidence into an answer, and every click road on headless Chromium
// against the pages that used to trip them: a form that posts and comes back
// to its own address, a confirm opened a moment after the click, a link its
// page handles, a card that takes the click of its control.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/chromium_page_test.h"

namespace vexa {
namespace {

using Receipt = TrustedInput::ClickReceipt;
using Evidence = TrustedInput::ClickEvidence;

// The pages live outside the shared test data directory, so the path climbs one level from it and
// down into this folder's own fixtures.
const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/clicks";

// Each row sets one piece of evidence and the four answers expected from it. In these rows
// linkLeftToUs is the opposite of happened: a link's address is left to the caller only when
// nothing followed the click.
TEST(ClickEvidenceRules, OnlyAClickAfterWhichNothingHappenedIsNoEffect) {
  struct Case {
    const char* what;
    // No receipt means that who took the click is unknown. A default Receipt{} is different: it
    // says the click is known to have gone elsewhere, so it counts as a miss while nullopt does
    // not.
    std::optional<Receipt> receipt;
    PageActivity since;
    bool pageChanged;
    // Set when the page agent's second click got to the element. It clears targetMissed but leaves
    // happened and missedTarget as they were, as the two rows with a layer and no activity show.
    bool fallbackReached;
    // missedTarget asks for a known miss with nothing following; targetMissed stays true even if
    // something followed. A layer that sent one request therefore gives happened true,
    // missedTarget false and targetMissed true.
    bool happened, missedTarget, linkLeftToUs, targetMissed;
  };
  // The values after the activity braces follow the order of the fields: pageChanged,
  // fallbackReached, then the four expected answers. They are all plain bools, so a swapped pair
  // would still compile.
  const Case cases[] = {
      {"the element took it and showed nothing", Receipt{.received = true}, {}, false, false, true, false, false,
       false},
      {"a link took it and its page cancelled it", Receipt{.received = true, .cancelled = true}, {}, false, false, true,
       false, false, false},
      {"a card around the control took it", Receipt{.byContainer = true}, {}, false, false, true, false, false, false},
      {"a layer over it took it and nothing followed", Receipt{}, {}, false, false, false, true, true, true},
      {"a layer took it, and the page agent's click reached the element", Receipt{}, {}, false, true, false, true,
       true, false},
      {"a layer took it and sent a request", Receipt{}, {.pageRequests = 1}, false, false, true, false, false, true},
      {"a layer took it and the page changed", Receipt{}, {}, true, false, true, false, false, true},
      {"unknown, and the page loaded again", std::nullopt, {.documentRequests = 1, .documentsLoaded = 1}, false, false,
       true, false, false, false},
      {"unknown, and the page asked for a navigation", std::nullopt, {.navigationsRequested = 1}, false, false, true,
       false, false, false},
      {"unknown, and a document request went out", std::nullopt, {.documentRequests = 1}, false, false, true, false,
       false, false},
      {"unknown, and the page moved within itself", std::nullopt, {.movesWithinDocument = 1}, false, false, true,
       false, false, false},
      {"unknown, and a dialog opened", std::nullopt, {.dialogsOpened = 1}, false, false, true, false, false, false},
      {"unknown, and nothing followed", std::nullopt, {}, false, false, false, false, true, false},
  };
  for (const auto& c : cases) {
    Evidence evidence{.receipt = c.receipt, .since = c.since, .urlBefore = "http://a.test/", .pageChanged = c.pageChanged};
    evidence.fallbackReached = c.fallbackReached;
    EXPECT_EQ(evidence.happened(), c.happened) << c.what;
    EXPECT_EQ(evidence.missedTarget(), c.missedTarget) << c.what;
    EXPECT_EQ(evidence.linkLeftToUs(), c.linkLeftToUs) << c.what;
    EXPECT_EQ(evidence.targetMissed(), c.targetMissed) << c.what;
  }
}

// Checks the json an agent gets to see. A key appears only when there is something to tell: no
// receipt gives no click_taken_by, and zero requests gives no requests, while page_changed is
// there in every row.
TEST(ClickEvidenceRules, TheAnswerSaysWhatTheBrowserReported) {
  struct Case {
    const char* what;
    Evidence evidence;
    json observed;
  };
  // The first two rows differ in documentsLoaded. One request with one load is page_loaded, with
  // same_address because documentUrl equals urlBefore; one request with no load yet is
  // page_loading.
  const Case cases[] = {
      {"a post that came back to its own address",
       {.receipt = std::nullopt,
        .since = {.pageRequests = 2, .documentRequests = 1, .documentsLoaded = 1, .documentUrl = "http://a.test/n"},
        .urlBefore = "http://a.test/n",
        .pageChanged = false},
       {{"page_loaded", "http://a.test/n"}, {"same_address", true}, {"requests", 2}, {"page_changed", false}}},
      {"a navigation still under way",
       {.receipt = Receipt{.received = true}, .since = {.documentRequests = 1}, .urlBefore = "http://a.test/"},
       {{"click_taken_by", "element"}, {"page_loading", true}, {"page_changed", false}}},
      {"a route of the page's own",
       {.receipt = Receipt{.byContainer = true},
        .since = {.movesWithinDocument = 1, .documentUrl = "http://a.test/#plans"},
        .urlBefore = "http://a.test/",
        .pageChanged = true},
       {{"click_taken_by", "container"}, {"moved_within_page", "http://a.test/#plans"}, {"page_changed", true}}},
      {"a layer, and an alert",
       {.receipt = Receipt{}, .since = {.dialogsOpened = 1}, .urlBefore = "http://a.test/"},
       {{"click_taken_by", "elsewhere"}, {"dialogs", 1}, {"page_changed", false}}},
  };
  // Whole objects are compared, so a key too many fails the row just as a missing one does.
  for (const auto& c : cases) EXPECT_EQ(c.evidence.observed(), c.observed) << c.what;
}

// The click lambdas get the fixture as a ClickRoads reference, and one of them is written inside a
// test body. A test's own class cannot use protected members through such a reference, so what the
// lambdas call has to be public.
class ClickRoads : public testing::ChromiumPageTest {
 public:
  using ChromiumPageTest::mainWorld;
  using ChromiumPageTest::session;

  ClickRoads() : ChromiumPageTest(kFixtures) {
    // Post, redirect, get: back to the page's own address.
    pages_.addRoute("/save", {.status = 303, .body = "", .headers = {{"Location", "/effects.html"}}});
    // Gives the polling page something to ask for, and the server a record of each request that
    // the test can count.
    pages_.addRoute("/poll", "application/json", "{}");
  }

  // The query is kept because the fixtures' links are told apart by it, as in /child.html?terms
  // and /child.html?covered.
  std::string path() { return mainWorld("location.pathname + location.search").get<std::string>(); }
  // The address once the tab has gone to the one expected, or where it stayed.
  std::string pathOnceAt(const std::string& expected) {
    // Waits up to 100 times 50 ms, about five seconds, then reads the address once more. A
    // navigation that never came is thus reported as the address the tab stayed on.
    for (int i = 0; i < 100 && path() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return path();
  }
  // The server's record runs on through a whole test, across page loads. A test that checks one
  // road at a time must take the count beforehand and compare with that. The target has to match
  // exactly, query included.
  size_t requestsFor(const std::string& target, const std::string& method = "GET") {
    size_t count = 0;
    for (const auto& request : pages_.requests()) count += request.target == target && request.method == method;
    return count;
  }
  // The roads an agent takes to the element with the DOM id and caption,
  // each as the web tool runs it: watching for the dialogs its click opens.
  struct Road {
    const char* name;
    // Both the id and the caption are passed to each road, though a road uses just one of them, so
    // that a test can run them all in the same loop.
    std::function<json(ClickRoads&, const std::string& id, const std::string& caption)> click;
  };
  // The list is built once and outlives the fixture of any single test, so the lambdas take the
  // fixture as an argument. Capturing it would leave them with a dangling reference in the next
  // test.
  static const std::vector<Road>& roads() {
    static const std::vector<Road> all = {
        {"a scanned tool",
         [](ClickRoads& t, const std::string& id, const std::string&) {
           // The tool is looked up at the moment of the click, since a new load brings new
           // elements.
           return t.session().pageScans().executeTool(t.toolFor(id), json::object());
         }},
        {"a selector",
         [](ClickRoads& t, const std::string& id, const std::string&) {
           return t.watched([&] { return t.session().input().clickBySelector("#" + id, std::nullopt); });
         }},
        {"a caption",
         [](ClickRoads& t, const std::string&, const std::string& caption) {
           // Only the caption is given, so the search by text has to settle on the right element
           // itself.
           return t.watched([&] { return t.session().input().clickByText(caption); });
         }},
        {"an accessibility node",
         [](ClickRoads& t, const std::string& id, const std::string&) {
           // The node is resolved before the watch begins, so that only the click runs inside it.
           std::string node = t.nodeOf("#" + id);
           return t.watched([&] { return t.session().input().actOnAXNode(node, "click", {}, false); });
         }},
    };
    return all;
  }
  json watched(const std::function<json()>& call) { return session().input().watchingDialogs(call); }
  // Finds the tool in two steps: the page agent's element map gives the number of the element with
  // this DOM id, and the scan's toolMap gives the tool whose entry carries that number.
  std::string toolFor(const std::string& domId) {
    // Dumping the id as json yields a quoted and escaped JavaScript string. The elements are
    // compared by identity, and the script returns null when the map does not hold the element.
    auto name = session().agentWorld().evaluateExpression(
        "(() => { const el = document.getElementById(" + json(domId).dump() + "); for (const [id, e] of "
        "window.__vexaCDP._elementMap) if (e === el) return id; return null; })()");
    // Stays empty when the element has no number or no tool carries it, which the check below
    // reports. If several tools share the element, the last one visited wins.
    std::string found;
    if (name && name->is_number_integer())
      session().pageScans().withState([&](PageScans::State& s) {
        for (const auto& [tool, entry] : s.toolMap)
          if (entry.elementId == name->get<int64_t>()) found = tool;
      });
    // EXPECT and not ASSERT, because ASSERT leaves with a bare return and cannot be used in a
    // function that returns a string.
    EXPECT_FALSE(found.empty()) << "no scanned tool for #" << domId;
    return found;
  }
  // Goes from the selector to a DOM node and from there to the id of its accessibility node, which
  // is what actOnAXNode takes.
  std::string nodeOf(const std::string& selector) {
    auto& client = *tab_->client;
    // querySelector needs a node to start from. Depth 0 fetches the root without its subtree,
    // which is enough for that.
    json document = client.send("DOM.getDocument", json{{"depth", 0}});
    json found = client.send("DOM.querySelector", json{{"nodeId", document["root"]["nodeId"]}, {"selector", selector}});
    // Without relatives the reply holds the node itself, so the first entry is the one wanted and
    // not an ancestor.
    json partial =
        client.send("Accessibility.getPartialAXTree", json{{"nodeId", found["nodeId"]}, {"fetchRelatives", false}});
    return partial["nodes"][0].value("nodeId", "");
  }
};

TEST_F(ClickRoads, AFormThatPostsAndComesBackToItsAddressIsClickedOnce) {
  for (const auto& road : roads()) {
    load("/effects.html");
    // Earlier roads have already posted, so each road is measured from the count it starts with.
    size_t posts = requestsFor("/save", "POST");
    json answer = road.click(*this, "store", "Store note");
    EXPECT_EQ(answer.value("status", ""), "clicked") << road.name << ": " << answer.dump();
    EXPECT_EQ(requestsFor("/save", "POST"), posts + 1) << road.name << " posts once";
    // The browser may still be on its way back when the click answers.
    const json& observed = answer["observed"];
    if (observed.contains("page_loaded")) {
      EXPECT_EQ(observed["page_loaded"], pages_.url("/effects.html")) << road.name;
      EXPECT_EQ(observed["same_address"], true) << road.name;
    } else {
      // The document was asked for but has not loaded yet. The default of false makes a missing
      // key fail here.
      EXPECT_EQ(observed.value("page_loading", false), true) << road.name << ": " << answer.dump();
    }
  }
}

TEST_F(ClickRoads, AConfirmOpenedAMomentAfterTheClickIsNamedAtOnce) {
  using Clock = std::chrono::steady_clock;
  // The script road clicks by itself and then keeps its promise open for 500 ms, so a confirm that
  // opens a little after the click still falls inside the watched call.
  auto evaluate = [](ClickRoads& t, const std::string&, const std::string&) {
    return t.watched([&] {
      return t.session().pageScans().evaluate("later.click(); new Promise((done) => setTimeout(done, 500))");
    });
  };
  // A copy, so that the script road is added for this test and not to the list the others share.
  std::vector<Road> all = roads();
  all.push_back({"a script", evaluate});
  for (const auto& road : all) {
    load("/effects.html");
    auto began = Clock::now();
    json answer = road.click(*this, "later", "Delete later");
    // The bound is loose on purpose: it tells a call that returned when the dialog opened from one
    // that hung on the blocked page until a time-out.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(10)) << road.name << ": nothing waited out its time-out";
    EXPECT_EQ(answer["pending_dialog"].value("message", ""), "Really delete?") << road.name << ": " << answer.dump();
    EXPECT_NE(answer.value("hint", "").find("web { action: \"dialog\""), std::string::npos) << road.name;
    EXPECT_FALSE(answer.contains("error")) << road.name << ": " << answer.dump();
    // An open confirm holds up the page's scripts, so it has to be answered before the page can be
    // asked anything or loaded again.
    EXPECT_EQ(session().dialogs().answer(false, std::nullopt).value("ok", false), true) << road.name;
    // The page keeps what confirm returned, so false here shows that the dismissal got through.
    EXPECT_EQ(mainWorld("answer"), false) << road.name << ": the answer reached the page";
  }
}

TEST_F(ClickRoads, ALinkItsPageHandlesIsNotLoadedAndOneNobodyReachedIs) {
  for (const auto& road : roads()) {
    load("/effects.html");
    json answer = road.click(*this, "cart", "Add to cart");
    // A link's scanned tool is the agent's navigation, which clicks as a script would.
    EXPECT_NE(answer.value("status", ""), "no_effect") << road.name << ": " << answer.dump();
    EXPECT_FALSE(answer.contains("error")) << road.name << ": " << answer.dump();
    // This key is set when the link's address was loaded in place of the click. Here the page's
    // own handler did the work, so loading it as well would act twice.
    EXPECT_FALSE(answer.contains("link_direct_navigation")) << road.name << ": " << answer.dump();
    EXPECT_EQ(mainWorld("added"), 1) << road.name;
    EXPECT_EQ(path(), "/effects.html") << road.name;
  }
  // Checked after the loop, so it covers every road: a single load of the link's address by any of
  // them would show.
  EXPECT_EQ(requestsFor("/cart_add.html"), 0u);

  // A layer takes the click: the link's address is loaded in its place, once.
  load("/effects.html");
  // The click lands on the layer and nothing follows, which is the case where linkLeftToUs holds.
  json covered = session().input().clickBySelector("#hidden-link", std::nullopt);
  EXPECT_EQ(covered.value("link_direct_navigation", ""), pages_.url("/child.html?covered")) << covered.dump();
  EXPECT_EQ(covered["observed"].value("click_taken_by", ""), "elsewhere") << covered.dump();
  EXPECT_EQ(path(), "/child.html?covered");
  EXPECT_EQ(requestsFor("/child.html?covered"), 1u);
}

TEST_F(ClickRoads, ACardThatTakesItsControlsClickRunsItsHandlerOnce) {
  for (const auto& road : roads()) {
    load("/effects.html");
    json answer = road.click(*this, "plan", "Choose plan");
    EXPECT_EQ(answer.value("status", ""), "clicked") << road.name << ": " << answer.dump();
    // Each load starts the page's counter afresh, so a second click by a fallback would show as 2.
    EXPECT_EQ(mainWorld("chosen"), 1) << road.name << ": " << answer.dump();
  }
  load("/effects.html");
  json card = session().pageScans().executeTool(toolFor("plan"), json::object());
  EXPECT_EQ(card["observed"].value("click_taken_by", ""), "container") << card.dump();
  // Compare the veiled button below, where the same kind of tool answers
  // cdp-input+page-agent-fallback because a second click was needed.
  EXPECT_EQ(card.value("transport", ""), "cdp-input") << "no second click through the page agent";
}

TEST_F(ClickRoads, EveryRoadClicksWhereItsTargetShows) {
  for (const auto& road : roads()) {
    // A link that wraps onto two lines: the middle of its box is the gap between them.
    load("/misses.html");
    json link = road.click(*this, "terms", "the terms of service");
    EXPECT_FALSE(link.contains("error")) << road.name << ": " << link.dump();
    // The click may answer before the tab has moved, so the address is waited for.
    EXPECT_EQ(pathOnceAt("/child.html?terms"), "/child.html?terms") << road.name << ": " << link.dump();

    // A checkbox's label, whose paragraph is the larger match of the caption.
    load("/misses.html");
    json box = road.click(*this, "accept", "Accept terms");
    // A checkbox's scanned tool toggles it through the page agent.
    EXPECT_EQ(box.value("status", ""), std::string(road.name) == "a scanned tool" ? "toggled" : "clicked")
        << road.name << ": " << box.dump();
    // Both values matter: a box toggled twice would be unchecked again with two changes, and one
    // set without its event would show none.
    EXPECT_EQ(mainWorld("[accept.checked, changes]"), json({true, 1})) << road.name << ": " << box.dump();
  }
  // One request for each road. A road that clicked the link and then also loaded its address would
  // push the total above the number of roads.
  EXPECT_EQ(requestsFor("/child.html?terms"), roads().size()) << "each road loaded the link once";
}

TEST_F(ClickRoads, AButtonUnderALayerOnAPageThatPollsIsNeverSaidToBeClicked) {
  for (const auto& road : roads()) {
    load("/misses.html");
    // Taken before polling starts, as earlier roads have left polls in the record. The loop below
    // waits for two more, for about two seconds at most, so the click comes when polling is well
    // under way.
    size_t polls = requestsFor("/poll");
    mainWorld("poll()");
    // The page's own requests are known as its own once one has been seen.
    for (int i = 0; i < 100 && requestsFor("/poll") < polls + 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    json answer = road.click(*this, "send", "Send message");
    EXPECT_FALSE(answer["observed"].contains("requests")) << road.name << ": the polls are not the click's doing";
    if (std::string(road.name) == "a scanned tool") {
      // The page agent's own click is the one the button gets.
      EXPECT_EQ(answer.value("status", ""), "clicked") << road.name << ": " << answer.dump();
      EXPECT_EQ(answer.value("transport", ""), "cdp-input+page-agent-fallback") << road.name;
      EXPECT_EQ(mainWorld("sent"), 1) << road.name;
    } else {
      EXPECT_EQ(answer.value("status", ""), "not_clicked") << road.name << ": " << answer.dump();
      // The element that took the click is named by its tag and id, so the agent can tell what is
      // in the way.
      EXPECT_EQ(answer.value("taken_by", ""), "div#veil") << road.name << ": " << answer.dump();
      EXPECT_TRUE(answer.contains("error")) << road.name;
      // The veil took the click, so the button's handler must not have run: not_clicked has to be
      // true of the page as well as of the answer.
      EXPECT_EQ(mainWorld("sent"), 0) << road.name;
    }
  }
}

TEST_F(ClickRoads, ADisabledControlIsNeverClickedAndEveryRoadSaysSo) {
  for (const auto& road : roads()) {
    load("/misses.html");
    json answer = road.click(*this, "archive", "Archive chat");
    EXPECT_EQ(answer.value("status", ""), "disabled") << road.name << ": " << answer.dump();
    // The control is named by role and caption, whichever road led to it.
    EXPECT_EQ(answer.value("element", ""), "button \"Archive chat\"") << road.name << ": " << answer.dump();
    EXPECT_EQ(mainWorld("archived"), 0) << road.name;
  }
  // Nor does the page agent run the handler of a disabled control it was asked to click.
  load("/misses.html");
  int64_t id = session().pageScans().withState([&](PageScans::State& s) { return s.toolMap.at(toolFor("archive")).elementId; });
  // Goes straight to the page agent, past executeTool, so that the agent's own refusal is tested
  // and not just the check that answered disabled above.
  session().agentWorld().callFunction(*tab_->client, "function(id) { return window.__vexaCDP.executeCommand(id, 'click', {}); }",
                                      json::array({id}));
  EXPECT_EQ(mainWorld("archived"), 0);
}

}  // namespace
}  // namespace vexa
