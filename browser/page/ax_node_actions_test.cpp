// Actions on the element behind an accessibility node: the errors in the
// order of their checks and the exact events on the scripted endpoint; links,
// fills and controlled fields on headless Chromium.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/chromium_page_test.h"
#include "browser/testing/scripted_session.h"

namespace vexa {
namespace {

// The pages are found relative to the shared test data directory, through its parent, so moving
// either directory breaks each browser test below.
const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/clicks";

// Wraps a value in the envelope of a Runtime.callFunctionOn reply. The type says object even for
// null, so reply(nullptr) is a successful call that returned nothing, not a failed one.
json reply(json value) { return json{{"result", {{"type", "object"}, {"value", std::move(value)}}}}; }

// Each row breaks one check while what later checks need is mostly still in place, so the error
// shows which check spoke first. Comparing the whole answer also rules out stray keys beside the
// error.
TEST(ScriptedNodeActions, ErrorsComeInTheOrderOfTheirChecks) {
  const json node = {{"nodeId", "12"}, {"backendDOMNodeId", 40}};
  const json object = {{"object", {{"objectId", "obj-1"}}}};
  struct Case {
    const char* what;
    json tree;
    json resolved;
    std::string action;
    std::optional<std::string> value;
    std::string error;
    // True once DOM.resolveNode has handed out an object id: from then on an early exit must still
    // release that handle. Rows that fail before that point expect no release.
    bool released;
  };
  // The first four rows keep a resolvable object although they fail earlier, so their error cannot
  // come from resolving. The last row shows that action names are case-sensitive: "Click" is
  // unknown where "click" is accepted.
  const Case cases[] = {
      {"no nodes", {{"nodes", json::array()}}, object, "click", {},
       "AX tree unavailable — page may be over the scan-shadow budget or tab detached", false},
      {"a tree that failed", {{"error", {{"message", "detached"}}}}, object, "click", {},
       "AX tree unavailable — page may be over the scan-shadow budget or tab detached", false},
      {"another node", {{"nodes", {{{"nodeId", "9"}, {"backendDOMNodeId", 1}}}}}, object, "click", {},
       "ax_node_id '12' not found in current AX tree — re-scan / re-drill before acting; nodeIds are bound to the "
       "live document",
       false},
      {"an ignored node", {{"nodes", {{{"nodeId", "12"}, {"ignored", true}}}}}, object, "click", {},
       "AX node '12' has no backendDOMNodeId — it's an ignored/synthetic node, not an actionable DOM element", false},
      {"a node the DOM cannot resolve", {{"nodes", {node}}}, json::object(), "click", {},
       "DOM.resolveNode failed for backendNodeId=40", false},
      {"no box to click", {{"nodes", {node}}}, object, "click", {}, "element has no layout — not visible or zero-size",
       true},
      {"no box to hover", {{"nodes", {node}}}, object, "hover", {}, "element has no layout — not visible or zero-size",
       true},
      {"a fill without a value", {{"nodes", {node}}}, object, "fill", {}, "fill requires 'value'", true},
      {"an action of another name", {{"nodes", {node}}}, object, "Click", "x",
       "act: unknown action 'Click'. Available: click, hover, focus, fill", true},
  };
  // A new session for each row starts the command counts at zero. The scripted function call
  // returns null, which is what leaves click and hover without a point to aim at.
  for (const auto& c : cases) {
    testing::ScriptedSession scripted;
    scripted.answer("Accessibility.getFullAXTree", c.tree);
    scripted.answer("DOM.resolveNode", c.resolved);
    scripted.answer("Runtime.callFunctionOn", reply(nullptr));
    EXPECT_EQ(scripted.session->input().actOnAXNode("12", c.action, c.value, false), json({{"error", c.error}})) << c.what;
    EXPECT_EQ(scripted.commandsNamed("Runtime.releaseObject"), c.released ? 1u : 0u) << c.what;
    EXPECT_EQ(scripted.commandsNamed("Input.dispatchMouseEvent"), 0u) << c.what;
  }
  // This bridge has no connection at all, so the answer has to come before the tree is asked for.
  auto unattached = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  EXPECT_EQ(unattached->input().actOnAXNode("12", "click", {}, false), json({{"error", "CDP not connected"}}));
}

// Halves are the telling input: 10.5 and -10.5 must become 11 and -11. Rounding half up would give
// -10 for the second, and rounding to even would give 10 and -10.
TEST(ScriptedNodeActions, TheCentreRoundsHalvesAwayFromZeroAndAHoverIsOneMove) {
  testing::ScriptedSession scripted;
  scripted.answer("Accessibility.getFullAXTree", {{"nodes", {{{"nodeId", "3"}, {"backendDOMNodeId", 8}}}}});
  scripted.answer("DOM.resolveNode", {{"object", {{"objectId", "obj-8"}}}});
  scripted.answer("Runtime.callFunctionOn", reply({{"x", 10.5}, {"y", -10.5}}));
  EXPECT_EQ(scripted.session->input().actOnAXNode("3", "hover", {}, false),
            json({{"status", "hovered"}, {"ax_node_id", "3"}, {"x", 11}, {"y", -11}}));
  // The filter goes by method and not by event type, so a press or release sent along with the
  // move would land in this list and fail the comparison.
  std::vector<json> moves;
  for (const auto& c : scripted.server.receivedCommands())
    if (c.value("method", "") == "Input.dispatchMouseEvent") moves.push_back(c["params"]);
  EXPECT_EQ(moves, std::vector<json>({{{"type", "mouseMoved"}, {"x", 11}, {"y", -11}, {"button", "none"}, {"buttons", 0}}}));
  EXPECT_EQ(scripted.commandsNamed("Runtime.evaluate"), 0u) << "a hover neither primes nor reads the location";
  // The flag staying false shows that the hover left the session's activation state alone, so a
  // later click still has its priming to do.
  EXPECT_FALSE(scripted.session->input().withState([](TrustedInput::State& s) { return s.userActivityPrimed; }));
  EXPECT_EQ(scripted.commandsNamed("Runtime.releaseObject"), 1u);

  // The same scripted reply is read directly through elementAim, which ties the hover's
  // coordinates to this one function.
  EXPECT_EQ(TrustedInput::elementAim(*scripted.client, "obj-8"), (TrustedInput::ElementAim{.x = 11, .y = -11}));
  // A new answer for the same method replaces the earlier one. 2.49 lies below the half and gives
  // 2, while -2.5 is a half and moves away from zero to -3.
  scripted.answer("Runtime.callFunctionOn", reply({{"x", 2.49}, {"y", -2.5}}));
  EXPECT_EQ(TrustedInput::elementAim(*scripted.client, "obj-8"), (TrustedInput::ElementAim{.x = 2, .y = -3}));
  // With y absent there is no aim at all; filling in zero would send the mouse to the top edge of
  // the page.
  scripted.answer("Runtime.callFunctionOn", reply({{"x", 1}}));
  EXPECT_EQ(TrustedInput::elementAim(*scripted.client, "obj-8"), std::nullopt);
}

class NodeActions : public testing::ChromiumPageTest {
 protected:
  NodeActions() : ChromiumPageTest(kFixtures) {}
  // The accessibility node of the element the selector names.
  std::string nodeOf(const std::string& selector) {
    auto& client = *tab_->client;
    // DOM.querySelector needs a node to search from. Depth 0 fetches the root alone, which is
    // enough for its id.
    json document = client.send("DOM.getDocument", json{{"depth", 0}});
    json found = client.send("DOM.querySelector", json{{"nodeId", document["root"]["nodeId"]}, {"selector", selector}});
    // Without relatives the reply is about the element itself, so the first entry is the one
    // wanted. Ids belong to the live document, so ask again after each load.
    json partial = client.send("Accessibility.getPartialAXTree", json{{"nodeId", found["nodeId"]}, {"fetchRelatives", false}});
    return partial["nodes"][0].value("nodeId", "");
  }
  // The query is part of the result because the fixture links differ there: "?direct" and "?blank"
  // both lead to child.html.
  std::string path() { return mainWorld("location.pathname + location.search").get<std::string>(); }
};

// The same link is clicked three times: uncovered, covered, and covered while the session holds a
// wrong address. Loading the link directly is expected in the second case alone.
TEST_F(NodeActions, ALinkTheClickMissedIsFollowedUnlessTheSessionLostTrackOfThePage) {
  // Puts a layer into the page that takes the click in place of the link. Each load discards it,
  // so it has to be added again.
  auto shade = [&] { mainWorld("document.body.insertAdjacentHTML('beforeend', '<div id=\"shade\"></div>')"); };
  load("/actions.html");
  json handled = session().input().actOnAXNode(nodeOf("#cancelled"), "click", {}, false);
  EXPECT_EQ(handled.value("status", ""), "clicked") << handled.dump();
  EXPECT_FALSE(handled.contains("link_direct_navigation")) << "the page handled its own link: " << handled.dump();
  EXPECT_EQ(path(), "/actions.html");

  load("/actions.html");
  shade();
  json clicked = session().input().actOnAXNode(nodeOf("#cancelled"), "click", {}, false);
  EXPECT_EQ(clicked.value("status", ""), "clicked") << clicked.dump();
  // The click missed, so the link's address is loaded in its place and reported under its own key,
  // while the status remains "clicked".
  EXPECT_EQ(clicked["link_direct_navigation"], pages_.url("/child.html?direct"));
  EXPECT_EQ(path(), "/child.html?direct");

  load("/actions.html");
  shade();
  // The session now believes it is on another page than the tab shows. The click misses as before,
  // but with the two out of step no address is loaded and the tab stays put.
  session().withState([&](CDPBridge::State& s) { s.pageUrl = pages_.url("/elsewhere.html"); });
  json stale = session().input().actOnAXNode(nodeOf("#cancelled"), "click", {}, false);
  EXPECT_FALSE(stale.contains("link_direct_navigation")) << stale.dump();
  EXPECT_EQ(path(), "/actions.html");

  load("/actions.html");
  // A link that would open a new tab is turned to the current one before the click, so the path of
  // the same tab shows the arrival.
  json blank = session().input().actOnAXNode(nodeOf("#blank"), "click", {}, false);
  EXPECT_EQ(blank.value("popup_rewrite", ""), "target=_blank → _self (navigation landed in pinned tab)");
  EXPECT_EQ(path(), "/child.html?blank");
  load("/actions.html");
  // Here no rewrite may be claimed in the answer, in contrast to the link before.
  json scripted = session().input().actOnAXNode(nodeOf("#js-blank"), "click", {}, false);
  EXPECT_FALSE(scripted.contains("popup_rewrite")) << scripted.dump();
}

// The rows run on one loaded page, so an inserted fill meets the text its typed twin left behind.
// Retaining "Zoë" and not "ZoëZoë" shows that a fill replaces the content.
TEST_F(NodeActions, FillsTypeOrInsertAndReadTheElementBack) {
  load("/actions.html");
  struct Case {
    const char* what;
    const char* selector;
    // Chooses between the two ways of writing: separate keys, or the text inserted as a whole.
    // Both must cope with the non-ASCII letter.
    bool insertText;
    const char* status;
    // What the element holds when read back after the fill; the status follows from comparing it
    // with the value asked for.
    const char* retained;
  };
  const Case cases[] = {
      {"a controlled field, typed", "#controlled", false, "filled", "Zoë"},
      {"a controlled field, inserted", "#controlled", true, "filled", "Zoë"},
      {"a content-editable, typed", "#editor", false, "filled", "Zoë"},
      {"a content-editable, inserted", "#editor", true, "filled", "Zoë"},
      {"a field that rejects every write", "#locked", false, "value_not_retained", ""},
  };
  for (const auto& c : cases) {
    std::string node = nodeOf(c.selector);
    json filled = session().input().actOnAXNode(node, "fill", "Zoë", c.insertText);
    json expected = {{"status", c.status}, {"ax_node_id", node}, {"expected", "Zoë"}, {"retained", c.retained}};
    // The hint belongs to the failed read-back alone. As the whole answer is compared, a hint on a
    // successful fill would fail the test too.
    if (std::string(c.status) != "filled")
      expected["hint"] =
          "Typed keys dispatched but the element's value didn't match post-fill. React/controlled inputs sometimes "
          "reject programmatic mutation — try `insert_text: true`, or drop to type_keys with the element focused.";
    EXPECT_EQ(filled, expected) << c.what;
  }
  // Asks the page itself, independently of the fill's own read-back, and finds the text once after
  // two fills.
  EXPECT_EQ(mainWorld("document.getElementById('editor').textContent"), "Zoë");

  std::string name = nodeOf("#name");
  // Focus answers without coordinates, and the page's active element confirms that it took effect.
  EXPECT_EQ(session().input().actOnAXNode(name, "focus", {}, false), json({{"status", "focused"}, {"ax_node_id", name}}));
  EXPECT_EQ(mainWorld("document.activeElement.id"), "name");
}

}  // namespace
}  // namespace vexa
