/*
 * Drives WebRouter through handle() and its static helpers, with one recording object serving as
 * the router's services. A test sets the recorder's state and answers, makes a call, and compares
 * the recorded call lines and the returned JSON with what it expects. As the lines are compared in
 * order, an extra launch or a changed sequence fails the test. RouterFixture ties recorder, gate
 * and router together, and the table tests build a new one for each row, because an open session
 * would otherwise carry over to the next.
 */
#include "web/web_router.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "assist/note_embedding_engine.h"
#include "assist/tool_search_engine.h"
#include "base/log_capture.h"
#include "browser/cdp_bridge.h"
#include "browser/downloads.h"
#include "browser/emulation_controls.h"
#include "browser/network_capture.h"
#include "browser/page_scan_calls.h"
#include "browser/tab_control.h"
#include "filter/scan_filter.h"
#include "platform/fake/fake_notifications.h"
#include "platform/fake/fake_scripted_browser.h"
#include "platform/human_gate.h"
#include "platform/platform.h"

namespace vexa {
namespace {

// Services that write each call as one line and answer what the test set,
// else {"served": <the line>}; so do the page scans, the scan filter, the
// assistants, the automation Chrome's parts below and the native and agent
// sessions, which it stands in for.
struct Recorder final : ToolSearch,
                        NoteRecall,
                        PageScanCalls,
                        ScanFilter,
                        TabControl,
                        NetworkRecording,
                        PageEmulation,
                        DownloadFolder,
                        AttachedSession,
                        AgentSession {
  // Mutable because const overrides such as filterScanResponse must record their call too.
  mutable std::vector<std::string> calls;
  // The names looked up are launch, navigate, attach, summary and, for callTool, the tool's name.
  // Calls that pass an empty name answer with their served line, as long as no test puts an answer
  // under the empty key.
  std::map<std::string, json> answers;  // by service name
  // Connected and running answer different questions: the session check depends on the first, the
  // launch before a page action on the second. bridgeRunning is separate again and is what the
  // page scans' isRunning returns, whichever bridge is asked about.
  bool connected = false;
  bool connectsOnLaunch = false;
  bool running = false;
  bool bridgeRunning = false;
  std::optional<std::string> heldApp;
  // What findTarget answers; leaving it empty sends a start with a url to launch instead of
  // attach.
  std::optional<std::string> liveTab;
  std::string currentUrl = "https://www.shop.example/cart";
  // These two snapshots decide whether an end closes the session: either one set keeps it open.
  bool chromeLeft = false;
  std::optional<std::string> safariLeft;

  // A real bridge object that serves by its identity: pageSummary compares its address to prove
  // which session was scanned.
  std::shared_ptr<CDPBridge> automationChrome =
      std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());

  json answer(const std::string& name, const std::string& line) const {
    // The line is recorded before the answer is looked up, so a call that is set to fail still
    // shows in calls.
    calls.push_back(line);
    auto it = answers.find(name);
    return it != answers.end() ? it->second : json{{"served", line}};
  }
  // The quotes keep an empty text apart from an absent one: '' against none.
  static std::string text(const std::optional<std::string>& value) { return value ? "'" + *value + "'" : "none"; }

  // The services point back at this recorder, so it has to outlive the router built from them.
  WebServices services() {
    WebServices s;
    s.tabs = this;
    s.networkCapture = this;
    s.emulation = this;
    s.downloads = this;
    s.toolSearch = this;
    s.scans = this;
    s.scanFilter = this;
    s.automationChrome = automationChrome;
    s.nativeSession = this;
    s.agent = this;
    s.notes = this;
    return s;
  }

  std::optional<std::string> targetAppBundleId() override { return heldApp; }
  void markChromeSurface() override { calls.push_back("markChromeSurface"); }
  bool chromeSessionActiveSnapshot() override { return chromeLeft; }
  std::optional<std::string> safariTabURLSnapshot() override { return safariLeft; }
  // The router's own rows scan no native session.
  json scanWebArea() override {
    ADD_FAILURE() << "the router scanned Safari's web area";
    return json::object();
  }
  bool hasScannedTool(const std::string&) override {
    ADD_FAILURE() << "the router looked for a tool in the native scan";
    return false;
  }

  json callTool(const std::string& name, const json& arguments) override {
    return answer(name, "callTool " + name + " " + arguments.dump());
  }
  std::string sessionIntent() override { return ""; }
  void setSessionIntent(const std::string& intent) override { calls.push_back("setSessionIntent '" + intent + "'"); }
  void setSessionStartedByClient(bool started) override {
    calls.push_back(std::string("setSessionStartedByClient ") + (started ? "true" : "false"));
  }

  json pageSummary(CDPBridge& session, const Text& query) override {
    EXPECT_EQ(&session, automationChrome.get()) << "a web start scans the automation Chrome";
    return answer("summary", "summary " + text(query));
  }
  bool isRunning(CDPBridge&) override { return bridgeRunning; }
  json toolCatalog(CDPBridge&) override { return answer("", "chrome 'tool_catalog'"); }
  // The router's own rows reach no other page operation.
  std::optional<json> pendingDialogInfo(CDPBridge&) override { return unexpected("pendingDialogInfo"); }
  json executeTool(CDPBridge&, const std::string&, const json&) override { return unexpected("executeTool"); }
  json content(CDPBridge&, const Text&, int64_t, const Text&, const Text&, const Text&, int64_t) override {
    return unexpected("content");
  }
  json waitFor(CDPBridge&, const Text&, const Text&, const Text&, int64_t) override { return unexpected("waitFor"); }
  json readContainer(CDPBridge&, const Text&, const Text&, int64_t) override { return unexpected("readContainer"); }
  json drill(CDPBridge&, const std::string&, const Text&, int64_t) override { return unexpected("drill"); }
  json evaluate(CDPBridge&, const std::string&) override { return unexpected("evaluate"); }
  json exec(CDPBridge&, int64_t, const std::string&) override { return unexpected("exec"); }
  json formSchema(CDPBridge&) override { return unexpected("formSchema"); }
  json unexpected(const std::string& operation) {
    // The failure does not end the test; the call is recorded and an answer returned so that the
    // router can finish its path.
    ADD_FAILURE() << "the router called the page scans' " << operation;
    return answer("", operation);
  }

  json filterScanResponse(const json& scan, const std::optional<std::string>& query) const override {
    calls.push_back("filter " + text(query));
    json filtered = scan;
    // The added key makes a result show that it went through the filter.
    filtered["filtered"] = true;
    return filtered;
  }
  json filterScanResponseWithContext(const json& scan, const std::string& kind,
                                     const std::string& query) const override {
    calls.push_back("filter " + kind + " " + query);
    return scan;
  }

  json search(const std::string& query, int64_t topK, const WebServices::Text& container,
              const WebServices::Text& toolType, const std::optional<float>& minScore) override {
    return answer("", "search '" + query + "' " + std::to_string(topK) + " " + text(container) + " " +
                          text(toolType) + " " + (minScore ? json(*minScore).dump() : "none"));
  }
  void loadTips(const std::string& target) override { calls.push_back("loadTips '" + target + "'"); }
  std::vector<std::string> matchTips(const std::string& target, const std::string& query, int k,
                                     float minimum) override {
    calls.push_back("matchTips '" + target + "' '" + query + "'");
    return {};
  }
  void attachSavedNotes(json& result, const json& arguments) override {
    calls.push_back("attachSavedNotes " + arguments.dump());
    // This writes "saved" where attachRelevantTips writes "tip", so the answer shows which of the
    // two was used.
    result["notes"] = json::array({"saved"});
  }
  void attachRelevantTips(json& result, const std::string& tool, const json& arguments,
                          const WebServices::Text&) override {
    calls.push_back("attachRelevantTips " + tool + " " + arguments.dump());
    result["notes"] = json::array({"tip"});
  }
  void saveNote(const std::string& target, const std::string& note) override {
    calls.push_back("saveNote '" + target + "' '" + note + "'");
  }

  bool isRunning() override { return running; }
  bool isConnected() override { return connected; }
  std::vector<json> targets() override { return {}; }
  std::string pageUrl() override { return currentUrl; }
  std::string pageTitle() override { return "Cart"; }
  json launch(const Text& url, bool reset, NavigationAnswer) override {
    json result = answer("launch", "launch " + text(url) + (reset ? " reset" : ""));
    // Only a launch without an error can connect, and only when the test asks for it.
    // bridgeRunning is left alone, so a launched Chrome still has no page bridge unless the test
    // sets one.
    if (!result.contains("error") && connectsOnLaunch) connected = running = true;
    return result;
  }
  json navigate(const std::string& url, bool newTab) override {
    return answer("navigate", "navigate '" + url + "'" + (newTab ? " new_tab" : ""));
  }
  std::optional<std::string> findTarget(const std::string& url) override {
    calls.push_back("findTarget '" + url + "'");
    return liveTab;
  }
  json attachToTarget(const std::string& id) override { return answer("attach", "attach '" + id + "'"); }
  json disconnect() override { return answer("", "disconnect"); }
  json listTargets() override { return answer("", "listTargets"); }
  json switchTarget(const std::string& id) override { return answer("", "switchTarget '" + id + "'"); }
  json newTab(const WebServices::Text& url) override { return answer("", "newTab " + text(url)); }
  json closeTab(const WebServices::Text& id, const WebServices::Text& pattern) override {
    return answer("", "closeTab " + text(id) + " " + text(pattern));
  }
  json adoptTarget(const std::string& pattern) override { return answer("", "adoptTarget '" + pattern + "'"); }
  json handleDialog(bool accept, const WebServices::Text& prompt) override {
    return answer("", std::string("handleDialog ") + (accept ? "accept " : "dismiss ") + text(prompt));
  }
  json start() override { return answer("", "startNetworkCapture"); }
  json stop() override { return answer("", "stopNetworkCapture"); }
  json setEmulation(std::optional<int64_t> w, std::optional<int64_t> h, std::optional<double> dpr,
                    const WebServices::Text& ua, std::optional<bool> mobile) override {
    // Writes an absent number or flag as none and a present one as JSON, so false and absent stay
    // distinct: mobile false gives "false".
    auto n = [](auto v) { return v ? json(*v).dump() : std::string("none"); };
    return answer("", "setEmulation " + n(w) + " " + n(h) + " " + n(dpr) + " " + text(ua) + " " + n(mobile));
  }
  json clearEmulation() override { return answer("", "clearEmulation"); }
  json setInterception(const std::vector<std::string>& block, const std::vector<std::string>& allow,
                       const std::map<std::string, std::string>& headers) override {
    return answer("", "setInterception " + json(block).dump() + " " + json(allow).dump() + " " + json(headers).dump());
  }
  json clearInterception() override { return answer("", "clearInterception"); }
  json setDirectory(const WebServices::Text& dir) override {
    return answer("", "setDownloadDirectory '" + dir.value_or("") + "'");
  }
  json list() override { return answer("", "listDownloads"); }
};

// A router over the recorder, with a gate of its own and fake notices.
struct RouterFixture {
  // Members are destroyed in reverse order: the router goes first, then the gate it refers to, and
  // last the recorder its services point at. The notifications are installed before the gate is
  // built.
  Recorder fake;
  std::shared_ptr<platform::FakeNotifications> notices = std::make_shared<platform::FakeNotifications>();
  platform::ScopedBackend<platform::Notifications> installed{notices};
  HumanGate gate;
  std::unique_ptr<WebRouter> router = std::make_unique<WebRouter>(fake.services(), gate);

  json handle(const json& arguments) { return router->handle(arguments); }
  // Opens the session the way a start does.
  void openSession() {
    // A live tab makes the start attach and navigate, so the session opens without a launch and
    // connected stays false. The calls of the start are then dropped so that a test compares only
    // its own.
    fake.liveTab = "T1";
    router->startSession({{"url", "https://www.shop.example/"}});
    fake.calls.clear();
  }
};

// Repeats the router's refusal word for word, so a change to that text fails here; only the
// action's name varies.
const json kNoSession(const std::string& action) {
  return {{"error", "web " + action + " has no active web session."},
          {"fix",
           "Call `web { action: \"start\", browser: \"chrome\" | \"safari\", intent: \"...\" }` first. Optional: "
           "`target_id` to pin a saved tab, `url` to navigate on start."},
          {"reason", "no_web_session"}};
}

using Calls = std::vector<std::string>;

// No scripted Safari runs beside the tests, so a call that reaches the
// Safari table comes back with its refusal; the tables below write it as
// the call "safari".
bool answeredBySafari(const json& result) { return result == json{{"error", std::string(kSafariUnavailable)}}; }

// Actions that need no session leave it closed. For the others, an existing connection opens it,
// and a launch is tried only when the call means chrome. In the cdp_close rows that shows as
// "launch none", followed by "disconnect" only when the launch has connected.
TEST(WebRouter, SessionCheckLetsTheExemptThroughAndRecoversOrRefusesTheRest) {
  struct Case {
    const char* name;
    json arguments;
    bool connected, connectsOnLaunch;
    Calls calls;
    bool opensSession;
    bool refused;
  };
  // The Safari rows differ in Chrome's state: unconnected gives a refusal without a launch,
  // connected lets the call through to Safari. "Start" is not the start action, so it goes through
  // the session check like any unknown word.
  const Case cases[] = {
      {"search needs no session", {{"action", "find_tool"}, {"query", "cart"}}, false, false,
       {"search 'cart' 10 none none none"}, false, false},
      {"cdp_targets is exempt", {{"action", "cdp_targets"}}, false, false, {"listTargets"}, false, false},
      {"gate_status is exempt", {{"action", "gate_status"}}, false, false, {}, false, false},
      {"a connected Chrome opens the session", {{"action", "dialog"}}, true, false,
       {"handleDialog accept none"}, true, false},
      {"a launch that connects recovers it", {{"action", "cdp_close"}}, false, true,
       {"launch none", "disconnect"}, true, false},
      {"a launch that does not connect refuses", {{"action", "cdp_close"}}, false, false, {"launch none"}, false,
       true},
      {"Safari is never launched for", {{"action", "scan"}, {"browser", "Safari"}}, false, true, {}, false, true},
      {"Safari goes on once Chrome is connected", {{"action", "scan"}, {"browser", "SAFARI"}}, true, false,
       {"safari"}, true, false},
      {"action names are case-sensitive", {{"action", "Start"}}, false, false, {"launch none"}, false, true},
  };
  for (const auto& c : cases) {
    RouterFixture f;
    testing::LogCapture log;
    f.fake.connected = c.connected;
    f.fake.connectsOnLaunch = c.connectsOnLaunch;
    json result = f.handle(c.arguments);
    if (answeredBySafari(result)) f.fake.calls.push_back("safari");
    EXPECT_EQ(f.fake.calls, c.calls) << c.name;
    EXPECT_EQ(f.router->isActive(), c.opensSession) << c.name;
    if (c.refused) {
      EXPECT_EQ(result, kNoSession(c.arguments["action"].get<std::string>())) << c.name;
    }
    // The log line marks a recovery by launch, not a session opened by a live connection. One
    // Safari row has connectsOnLaunch set yet is refused, which is why both conditions are needed.
    EXPECT_EQ(log.contains("[web-router] Auto-recovered web session: reattached to live Chrome on :9222"),
              c.connectsOnLaunch && !c.refused)
        << c.name;
  }
}

// Only a string is read as the action, so the number 3 counts as none, just like a missing or
// empty one. connectsOnLaunch is set so that a launch would succeed if one were made; the empty
// call list shows there was none.
TEST(WebRouter, NoActionIsRefusedBeforeTheBrowserStarts) {
  const json refusal = {{"error", "web: 'action' is required, for example start, navigate, scan, click or end"}};
  for (const json& arguments : {json::object(), json{{"action", ""}}, json{{"action", 3}, {"browser", "chrome"}}}) {
    RouterFixture f;
    f.fake.connectsOnLaunch = true;
    EXPECT_EQ(f.handle(arguments), refusal) << arguments.dump();
    EXPECT_EQ(f.fake.calls, Calls{}) << arguments.dump();
  }
}

TEST(WebRouter, PageActionsGoToTheBrowserTheyActOn) {
  struct Case {
    const char* name;
    json arguments;
    std::optional<std::string> heldApp;
    bool running, bridgeRunning;
    Calls calls;
  };
  // "launch none" appears when chrome is meant, no target is given and it is not running; the page
  // bridge is down too in that row, so no page call follows. With a target the launch is skipped.
  // The two rows with target "chrome" differ in whether the bridge runs: if it does, the call goes
  // over DevTools despite browser safari, otherwise it falls back to Safari.
  const Case cases[] = {
      {"chrome with its bridge running", {{"action", "tool_catalog"}}, std::nullopt, true, true, {"chrome 'tool_catalog'"}},
      {"an empty action is a page action", json::object(), std::nullopt, true, true, {}},
      {"chrome not running is launched first", {{"action", "tool_catalog"}}, std::nullopt, false, false,
       {"launch none"}},
      {"a held Safari decides for auto", {{"action", "tool_catalog"}, {"browser", "auto"}}, "com.apple.Safari", true, true,
       {"safari"}},
      {"a held Chrome id decides for firefox", {{"action", "tool_catalog"}, {"browser", "firefox"}},
       "com.google.Chrome.beta", true, true, {"chrome 'tool_catalog'"}},
      {"another app means chrome", {{"action", "tool_catalog"}}, "org.gnome.Calculator", true, true, {"chrome 'tool_catalog'"}},
      {"a target sends Safari over DevTools", {{"action", "tool_catalog"}, {"browser", "safari"}, {"target", "chrome"}},
       std::nullopt, true, true, {"chrome 'tool_catalog'"}},
      {"a target whose bridge is down falls back to Safari",
       {{"action", "tool_catalog"}, {"browser", "safari"}, {"target", "chrome"}}, std::nullopt, false, false,
       {"safari"}},
      {"an empty target is no target", {{"action", "tool_catalog"}, {"browser", "safari"}, {"target", ""}}, std::nullopt,
       true, true, {"safari"}},
      {"a target skips the launch", {{"action", "tool_catalog"}, {"target", "app.example"}}, std::nullopt, false, false,
       {}},
  };
  for (const auto& c : cases) {
    RouterFixture f;
    // Opens the session through the session check without a launch, so a launch in the calls can
    // come from the page action alone.
    f.fake.connected = true;
    f.fake.heldApp = c.heldApp;
    f.fake.running = c.running;
    f.fake.bridgeRunning = c.bridgeRunning;
    if (answeredBySafari(f.handle(c.arguments))) f.fake.calls.push_back("safari");
    EXPECT_EQ(f.fake.calls, c.calls) << c.name;
  }
}

// Compares shared pointers, so the very same bridge object must come back, not an equal one. A
// name that matches no bridge, an empty text and a number all lead to the current bridge.
TEST(WebRouter, TargetBridgeIsTheNamedBridgeElseTheCurrentOne) {
  EXPECT_EQ(WebRouter::targetBridge({{"target", "Chrome"}}), CDPBridge::shared());
  EXPECT_EQ(WebRouter::targetBridge({{"target", "names-no-bridge"}}), CDPBridge::current());
  EXPECT_EQ(WebRouter::targetBridge({{"target", ""}}), CDPBridge::current());
  EXPECT_EQ(WebRouter::targetBridge({{"target", 7}}), CDPBridge::current());
}

// Six words are the last accepted count. In the second text the tab and the line separator U+2028
// both split, and the outer spaces add nothing, so it counts 3.
TEST(WebRouter, PurposesOfMoreThanSixWordsAreRefused) {
  EXPECT_EQ(WebRouter::checkPurposeWords("one two three four five six"), std::nullopt);
  EXPECT_EQ(WebRouter::checkPurposeWords("  add\tto\u2028cart  "), std::nullopt);
  // Each text has seven words by Unicode white space. The last one shows why that matters: with
  // ASCII spaces alone, the words joined by U+00A0 and U+2003 would count as one and the total
  // would be 5.
  for (std::string purpose : {"one two three four five six seven", "one\ntwo\nthree\nfour\nfive\nsix\nseven",
                              "one\u00a0two\u2003three four five six seven"}) {
    auto refused = WebRouter::checkPurposeWords(purpose);
    ASSERT_TRUE(refused) << purpose;
    EXPECT_EQ((*refused)["error"], "purpose too verbose (7 words, max 6).");
    EXPECT_EQ((*refused)["received_purpose"], purpose);
    EXPECT_EQ((*refused)["word_count"], 7);
    EXPECT_EQ((*refused)["max_word_count"], 6);
    EXPECT_EQ((*refused)["reason"], "purpose_too_verbose");
    // Only the start of the hint is fixed, so its examples can change without touching this test.
    EXPECT_TRUE((*refused)["hint"].get<std::string>().starts_with("Use 2-4 content words naming the target."));
  }
}

TEST(WebRouter, SessionLevelRowsReadTheirArgumentsAndAliases) {
  struct Case {
    json arguments;
    json expected;  // a text: the one call recorded; an object: the answer, with no call
  };
  auto refused = [](const char* text) { return json{{"error", text}}; };
  // Aliases are read in order, and the first one that is a string wins even when empty: url 3
  // gives way to path "p", but url_pattern "" hides url "shop" and is refused. Numbers are read by
  // type: width 390.0 is whole and 390.5 is dropped, dpr "2.5" is accepted as text and "2x" is
  // not, and top_k "5" falls back to 10.
  const Case cases[] = {
      {{{"action", "har_start"}}, "startNetworkCapture"},
      {{{"action", "cdp_network_stop"}}, "stopNetworkCapture"},
      {{{"action", "cdp_launch"}, {"path", "https://a.example/"}}, "launch 'https://a.example/'"},
      {{{"action", "cdp_launch"}, {"url", 3}, {"path", "p"}}, "launch 'p'"},
      {{{"action", "cdp_switch"}}, refused("cdp_switch requires 'target_id'")},
      {{{"action", "cdp_switch"}, {"target_id", ""}}, "switchTarget ''"},
      {{{"action", "cdp_new_tab"}}, "newTab none"},
      {{{"action", "close_tab"}, {"target_id", "T2"}, {"url", "shop"}}, "closeTab 'T2' 'shop'"},
      {{{"action", "cdp_adopt"}, {"url_pattern", ""}, {"url", "shop"}},
       refused("cdp_adopt requires 'url_pattern' (substring match on an existing tab's URL)")},
      {{{"action", "cdp_adopt"}, {"url", "shop"}}, "adoptTarget 'shop'"},
      {{{"action", "dialog"}, {"decision", "OK"}}, "handleDialog accept none"},
      {{{"action", "dialog"}, {"decision", "Cancel"}, {"value", "v"}, {"prompt_text", "p"}}, "handleDialog dismiss 'v'"},
      {{{"action", "dialog"}, {"decision", 1}, {"prompt_text", "p"}}, "handleDialog accept 'p'"},
      {{{"action", "dialog"}, {"decision", "LATER"}},
       refused("dialog: 'decision' must be 'accept' or 'dismiss' (got 'later')")},
      {{{"action", "emulate"}, {"clear", true}}, "clearEmulation"},
      {{{"action", "emulate"}, {"clear", "true"}, {"width", 390.0}, {"height", 844}, {"dpr", "2.5"}, {"mobile", true}},
       "setEmulation 390 844 2.5 none true"},
      {{{"action", "emulate"}, {"width", 390.5}, {"dpr", "2x"}, {"user_agent", "UA"}},
       "setEmulation none none none 'UA' none"},
      {{{"action", "intercept"}, {"clear", true}}, "clearInterception"},
      {{{"action", "intercept"}, {"block", {"*.png"}}, {"allow", {"a", 1}}, {"headers", {{"X-A", "1"}, {"X-B", 2}}}},
       R"(setInterception ["*.png"] [] {"X-A":"1"})"},
      {{{"action", "downloads"}, {"op", "list"}}, "listDownloads"},
      {{{"action", "downloads"}, {"subaction", ""}, {"op", "set_dir"}}, "listDownloads"},
      {{{"action", "downloads"}, {"subaction", "LIST"}},
       refused("downloads: unknown subaction 'LIST'. Supported: list, set_dir.")},
      {{{"action", "downloads"}, {"op", "set_dir"}, {"dir", ""}},
       refused("downloads set_dir requires 'dir' (absolute path; ~ expanded)")},
      {{{"action", "downloads"}, {"op", "set_dir"}, {"dir", "~/dl"}}, "setDownloadDirectory '~/dl'"},
      {{{"action", "search"}}, refused("missing 'query' for search")},
      {{{"action", "search_available_tools"}, {"query", ""}}, refused("missing 'query' for search")},
      {{{"action", "search"}, {"query", "cart"}, {"top_k", 5.0}, {"min_score", 0.5}, {"container", "nav"}},
       "search 'cart' 5 'nav' none 0.5"},
      {{{"action", "search"}, {"query", "cart"}, {"top_k", "5"}, {"min_score", "0.5"}, {"tool_type", "button"}},
       "search 'cart' 10 none 'button' none"},
  };
  for (const auto& c : cases) {
    RouterFixture f;
    // The connection opens the session, so no recovery launch mixes with the row's own call.
    f.fake.connected = true;
    json result = f.handle(c.arguments);
    if (c.expected.is_string()) {
      EXPECT_EQ(f.fake.calls, Calls{c.expected.get<std::string>()}) << c.arguments.dump();
      EXPECT_EQ(result, json({{"served", c.expected}})) << "the service's answer goes back unchanged";
    } else {
      EXPECT_EQ(f.fake.calls, Calls{}) << c.arguments.dump();
      EXPECT_EQ(result, c.expected) << c.arguments.dump();
    }
  }
}

// A boolean argument is true or false, or the number 1 or 0; any other value,
// the text "true" among them, counts as absent and leaves the default.
TEST(WebRouter, BooleanArgumentsTakeOneAndZeroAndNothingElse) {
  struct Case {
    json arguments;
    const char* key;
    Calls on, off, absent;  // the calls up to the session intent
  };
  const json start = {{"action", "start"}, {"url", "https://b.example/"}};
  // The path of a start with neither flag set: look for a live tab, find none, and launch with the
  // url.
  const Calls launched = {"markChromeSurface", "findTarget 'https://b.example/'", "launch 'https://b.example/'"};
  // For each row but mobile, false and absent give the same calls. For mobile the service must
  // learn the difference, so false is passed on as false and absent as none.
  const Case cases[] = {
      {start, "new_tab", {"markChromeSurface", "launch none", "navigate 'https://b.example/' new_tab"}, launched,
       launched},
      {start, "reset_profile",
       {"markChromeSurface", "findTarget 'https://b.example/'", "launch 'https://b.example/' reset"}, launched,
       launched},
      {{{"action", "emulate"}, {"width", 390}}, "clear", {"clearEmulation"}, {"setEmulation 390 none none none none"},
       {"setEmulation 390 none none none none"}},
      {{{"action", "emulate"}}, "mobile", {"setEmulation none none none none true"},
       {"setEmulation none none none none false"}, {"setEmulation none none none none none"}},
      {{{"action", "intercept"}}, "clear", {"clearInterception"}, {"setInterception [] [] {}"},
       {"setInterception [] [] {}"}},
  };
  enum class Reads { on, off, absent };
  // The nine values run against each of the five rows, 45 calls in all, each with a new fixture so
  // that no session or call is shared.
  const std::pair<json, Reads> values[] = {{true, Reads::on},   {1, Reads::on},        {1.0, Reads::on},
                                           {false, Reads::off}, {0, Reads::off},       {"true", Reads::absent},
                                           {2, Reads::absent},  {"1", Reads::absent}, {nullptr, Reads::absent}};
  for (const auto& c : cases) {
    for (const auto& [value, reads] : values) {
      RouterFixture f;
      f.fake.connected = true;
      json arguments = c.arguments;
      arguments[c.key] = value;
      f.handle(arguments);
      // A successful start goes on to set the intent and scan the page, which is not what the
      // flags are tested for here. The list is cut at that point; the emulate and intercept rows
      // record no intent, so their whole list is compared.
      Calls upToIntent;
      for (auto& call : f.fake.calls) {
        if (call.starts_with("setSessionIntent")) break;
        upToIntent.push_back(call);
      }
      EXPECT_EQ(upToIntent, reads == Reads::on ? c.on : reads == Reads::off ? c.off : c.absent) << arguments.dump();
    }
  }
}

TEST(WebRouter, RowsWithoutTheirServiceSayItIsNotBuilt) {
  auto notices = std::make_shared<platform::FakeNotifications>();
  platform::ScopedBackend<platform::Notifications> installed{notices};
  HumanGate gate;
  // Without the automation Chrome's tabs no session opens: only the rows that need none answer.
  WebRouter bare(WebServices{}, gate);
  // These are answered without a session, so they reach the missing service itself and not the
  // session refusal: cdp_targets is exempt in the session check, and search and start are handled
  // ahead of it.
  EXPECT_EQ(bare.handle({{"action", "cdp_targets"}}),
            json({{"error", "cdp_targets (the automation Chrome's tab operations) is not built yet"}}));
  EXPECT_EQ(bare.handle({{"action", "search"}, {"query", "q"}}),
            json({{"error", "search (the tool search) is not built yet"}}));
  EXPECT_EQ(bare.handle({{"action", "start"}, {"url", "https://a.example/"}}),
            json({{"error", "web start: the automation Chrome's launch is not built yet"}}));
  // Listing tabs works without the services too, and must not turn into the not-built refusal.
  EXPECT_FALSE(bare.handle({{"action", "tabs"}}).contains("error"));

  // The connected recorder opens the session, which lets the scan get past the session check and
  // on to Safari; the bare router would have refused it earlier.
  Recorder chrome;
  chrome.connected = true;
  WebRouter router(chrome.services(), gate);
  EXPECT_EQ(router.handle({{"action", "scan"}, {"browser", "safari"}}),
            json({{"error", std::string(kSafariUnavailable)}}))
      << "no scripted browser: no Safari";
}

TEST(WebRouter, GateRowsReadTheirArgumentsAndDefaultToThePage) {
  RouterFixture f;
  f.fake.connected = true;
  f.fake.currentUrl = "";
  // Each value comes in under its second name: query for the reason, intent for the prompt, text
  // for the hint. The empty hint is kept because it is present, and the url, which is not given,
  // comes from the page.
  json awaiting = f.handle({{"action", "await_human"}, {"query", "captcha"}, {"intent", "Solve it"}, {"text", ""}});
  EXPECT_EQ(awaiting["status"], "awaiting_human");
  EXPECT_EQ(awaiting["reason"], "captcha");
  EXPECT_EQ(awaiting["prompt"], "Solve it");
  EXPECT_EQ(awaiting["hint"], "");
  EXPECT_EQ(awaiting["url"], "") << "the page's url, empty when no page was seen";
  EXPECT_EQ(f.handle({{"action", "gate_status"}})["prompt_id"], awaiting["prompt_id"]);
  // An empty prompt_id is still an id and fails the comparison with the pending one, whereas the
  // number 5 counts as no id and resumes the gate. The order matters: the first attempt has to
  // leave the gate waiting for the second.
  EXPECT_EQ(f.handle({{"action", "resume"}, {"prompt_id", ""}}),
            json({{"error", "prompt_id mismatch (got , current " + awaiting["prompt_id"].get<std::string>() + ")"}}));
  EXPECT_EQ(f.handle({{"action", "resume"}, {"prompt_id", 5}})["status"], "resumed");

  // The gate has just been resumed, so this is a new request. The number given as reason is
  // ignored, and a hint that was not given is left out of the answer.
  json defaults = f.handle({{"action", "await_human"}, {"reason", 3}});
  EXPECT_EQ(defaults["reason"], "human_required");
  EXPECT_EQ(defaults["prompt"], "Vexa needs you to handle this step. Let me know when you're done.");
  EXPECT_FALSE(defaults.contains("hint"));
}

TEST(WebRouter, WebStartPinsLaunchesOrReusesATab) {
  struct Case {
    const char* name;
    json arguments;
    std::optional<std::string> liveTab;
    bool connected;
    std::map<std::string, json> answers;
    Calls calls;  // up to the session intent
    // Defaulted so that rows for successful starts can leave it out.
    std::optional<std::string> error = std::nullopt;
  };
  // The order of choice is target_id first, then new_tab, then a live tab, then a launch. With
  // new_tab a live tab is not looked for, even though T3 exists; a connected Chrome gets a launch
  // without the url, so the page is opened once, by the navigation. With no target or url the
  // start is refused before markChromeSurface, so its call list is empty.
  const Case cases[] = {
      {"nothing to pin or open", {{"action", "start"}}, std::nullopt, false, {}, {},
       "web start: pass `target_id` (call `web { action: \"tabs\" }` to pick one) or `url` to open/pin a tab."},
      {"empty texts count as absent", {{"target_id", ""}, {"url", ""}}, std::nullopt, false, {}, {},
       "web start: pass `target_id` (call `web { action: \"tabs\" }` to pick one) or `url` to open/pin a tab."},
      {"a target id is pinned, then navigated in a new tab",
       {{"target_id", "T9"}, {"url", "https://b.example/"}, {"new_tab", true}}, std::nullopt, false, {},
       {"markChromeSurface", "attach 'T9'", "navigate 'https://b.example/' new_tab"}},
      {"a pin that fails", {{"target_id", "T9"}}, std::nullopt, false, {{"attach", {{"error", "gone"}}}},
       {"markChromeSurface", "attach 'T9'"}, "web start: cannot pin target_id 'T9': gone"},
      {"a live tab is reused", {{"url", "https://b.example/"}}, "T3", false, {},
       {"markChromeSurface", "findTarget 'https://b.example/'", "attach 'T3'", "navigate 'https://b.example/'"}},
      {"a live tab that cannot be pinned", {{"url", "https://b.example/"}}, "T3", false,
       {{"attach", {{"error", "busy"}}}},
       {"markChromeSurface", "findTarget 'https://b.example/'", "attach 'T3'"},
       "web start: matched live target T3 but pin failed: busy"},
      {"no live tab: a launch with the url", {{"url", "https://b.example/"}, {"reset_profile", true}},
       std::nullopt, false, {},
       {"markChromeSurface", "findTarget 'https://b.example/'", "launch 'https://b.example/' reset"}},
      {"a launch that fails", {{"url", "https://b.example/"}}, std::nullopt, false,
       {{"launch", {{"error", "no Chrome"}}}},
       {"markChromeSurface", "findTarget 'https://b.example/'", "launch 'https://b.example/'"},
       "web start: no Chrome"},
      {"new_tab while connected opens the url once", {{"url", "https://b.example/"}, {"new_tab", true}},
       "T3", true, {},
       {"markChromeSurface", "launch none", "navigate 'https://b.example/' new_tab"}},
      {"new_tab while not connected", {{"url", "https://b.example/"}, {"new_tab", true}}, std::nullopt, false, {},
       {"markChromeSurface", "launch 'https://b.example/'", "navigate 'https://b.example/' new_tab"}},
  };
  for (const auto& c : cases) {
    RouterFixture f;
    f.fake.liveTab = c.liveTab;
    f.fake.connected = c.connected;
    f.fake.answers = c.answers;
    json arguments = c.arguments;
    arguments["action"] = "start";
    json result = f.handle(arguments);
    // The calls from the intent on are left to the next test; here the way to the page counts.
    Calls upToIntent;
    for (auto& call : f.fake.calls) {
      if (call.starts_with("setSessionIntent")) break;
      upToIntent.push_back(call);
    }
    EXPECT_EQ(upToIntent, c.calls) << c.name;
    if (c.error) {
      EXPECT_EQ(result, json({{"error", *c.error}})) << c.name;
      EXPECT_FALSE(f.router->isActive()) << c.name;
      EXPECT_EQ(upToIntent.size(), f.fake.calls.size()) << c.name << ": a failed start sets no intent";
    } else {
      EXPECT_EQ(result["status"], "started") << c.name;
      EXPECT_TRUE(f.router->isActive()) << c.name;
    }
  }
}

TEST(WebRouter, WebStartAnswersWithTheFilteredPageItsGateAndTheSiteNotes) {
  struct Case {
    const char* name;
    std::string intent;
    std::string pageUrl;
    json launched;
    json summary;
    json expected;
    Calls after;  // from the session intent on
  };
  // Expected when the page's own address is Chrome's internal error page; a gate in the launch
  // answer, as in the last row, is passed on as it is.
  json errorGate = {{"kind", "net_error"},
                    {"signal", "chrome_error_page"},
                    {"final_url", "chrome-error://chromewebdata/"},
                    {"hint",
                     "Chrome rendered its internal error page. Check the URL, try a different path, or fall back to "
                     "a search URL."}};
  // Each expected object merges three sources. The start puts in status, browser, url and title;
  // the summary may add keys and replace the first two, so "scanned" and "electron" win while its
  // "stale" url loses; the filter adds its mark. An empty intent leads to saved notes and a given
  // one to tips, and about:blank, having no host, gets neither.
  const Case cases[] = {
      {"the summary may replace status and browser, never url and title", "", "https://www.shop.example/cart",
       {{"status", "launched"}},
       {{"status", "scanned"}, {"browser", "electron"}, {"url", "stale"}, {"tools", json::array()}},
       {{"status", "scanned"}, {"browser", "electron"}, {"url", "https://www.shop.example/cart"}, {"title", "Cart"},
        {"tools", json::array()}, {"filtered", true}, {"notes", {"saved"}}},
       {"setSessionIntent ''", "summary none", "filter none", "loadTips 'www.shop.example'",
        R"(attachSavedNotes {"app_name":"www.shop.example"})"}},
      {"an intent asks for tips", "add to cart", "https://shop.example/", {{"status", "launched"}}, json::object(),
       {{"status", "started"}, {"browser", "chrome"}, {"url", "https://shop.example/"}, {"title", "Cart"},
        {"filtered", true}, {"notes", {"tip"}}},
       {"setSessionIntent 'add to cart'", "summary 'add to cart'", "filter 'add to cart'", "loadTips 'shop.example'",
        R"(attachRelevantTips web_start {"app_name":"shop.example","intent":"add to cart"})"}},
      {"Chrome's error page is a gate", "", "chrome-error://chromewebdata/", {{"status", "launched"}},
       json::object(),
       {{"status", "started"}, {"browser", "chrome"}, {"url", "chrome-error://chromewebdata/"}, {"title", "Cart"},
        {"filtered", true}, {"gate_detected", true}, {"gate", errorGate}, {"notes", {"saved"}}},
       {"setSessionIntent ''", "summary none", "filter none", "loadTips 'chromewebdata'",
        R"(attachSavedNotes {"app_name":"chromewebdata"})"}},
      {"the navigation's own gate wins; a page without a host has no notes", "", "about:blank",
       {{"gate_detected", true}, {"gate", {{"kind", "http_error"}}}}, json::object(),
       {{"status", "started"}, {"browser", "chrome"}, {"url", "about:blank"}, {"title", "Cart"}, {"filtered", true},
        {"gate_detected", true}, {"gate", {{"kind", "http_error"}}}},
       {"setSessionIntent ''", "summary none", "filter none"}},
  };
  for (const auto& c : cases) {
    RouterFixture f;
    f.fake.currentUrl = c.pageUrl;
    // No live tab is set and Chrome is not connected, so the start takes the launch path and the
    // row's launch answer is what it works with.
    f.fake.answers = {{"launch", c.launched}, {"summary", c.summary}};
    json arguments = {{"action", "start"}, {"url", "https://shop.example/"}};
    // Leaves the key out for an empty intent, so the summary and filter get none and not an empty
    // text.
    if (!c.intent.empty()) arguments["intent"] = c.intent;
    EXPECT_EQ(f.handle(arguments), c.expected) << c.name;
    // If no intent was recorded, find_if returns end() and the list is empty, which fails against
    // each row.
    Calls after(std::find_if(f.fake.calls.begin(), f.fake.calls.end(),
                             [](auto& call) { return call.starts_with("setSessionIntent"); }),
                f.fake.calls.end());
    EXPECT_EQ(after, c.after) << c.name;
  }
}

TEST(WebRouter, SafariTabsComeFromTheScriptedBrowserAfterChromes) {
  RouterFixture f;
  auto safari = std::make_shared<platform::fake::FakeScriptedBrowser>();
  platform::ScopedBackend<platform::ScriptedBrowser> installed{safari};
  std::vector<platform::ScriptedTab> open;
  // Three tabs in one window and two in the other make a mix-up visible: the pair 1, 3 has no
  // mirrored counterpart, so swapping window and tab or sorting by tab would change the list.
  for (auto [window, tab] : std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}})
    open.push_back({"T" + std::to_string(window) + std::to_string(tab), "https://s.example/", window, tab});
  safari->setTabs(platform::ScriptedBrowserKind::safari, open);
  json listed = f.handle({{"action", "tabs"}, {"browser", "safari"}});
  ASSERT_EQ(listed["count"], 5) << listed.dump();
  std::vector<std::pair<int, int>> places;
  for (const auto& row : listed["tabs"]) {
    EXPECT_EQ(row["browser"], "safari");
    EXPECT_EQ(row["authorized"], false);
    places.emplace_back(row["window"].get<int>(), row["tab_index"].get<int>());
  }
  EXPECT_EQ(places, (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}}));
  // The recorder lists no page targets, so a chrome request gives 0 and shows that Safari's five
  // tabs stay out of it.
  EXPECT_EQ(f.handle({{"action", "tabs"}, {"browser", "chrome"}})["count"], 0);
  // No list is different from an empty one: here Safari could not be asked, and the answer is
  // still a plain count of 0.
  safari->setTabs(platform::ScriptedBrowserKind::safari, std::nullopt);
  EXPECT_EQ(f.handle({{"action", "tabs"}, {"browser", "safari"}})["count"], 0) << "a Safari that cannot be asked";
}

TEST(WebRouter, SafariStartsAreRefusedOnLinux) {
  RouterFixture f;
  EXPECT_EQ(f.handle({{"action", "start"}, {"browser", "Safari"}, {"url", "https://a.example/"}, {"intent", "x"}}),
            json({{"error", "Safari is not available on Linux — use browser \"chrome\""}}));
  // The refusal comes before the surface is marked and before the intent is set, so nothing has to
  // be undone.
  EXPECT_EQ(f.fake.calls, Calls{});
  EXPECT_FALSE(f.router->isActive());
}

TEST(WebRouter, WebEndSavesTheNoteFirstAndClosesOnlyWhenNoSurfaceIsLeft) {
  struct Case {
    const char* name;
    json arguments;
    std::string pageUrl;
    bool chromeLeft;
    std::optional<std::string> safariLeft;
    Calls calls;
    bool stillActive;
  };
  // The note is filed under the page's host before the end is passed on; about:blank has no host,
  // so its note goes to session_end alone. The target passed on is set by the router: "x" becomes
  // "chrome", and browser safari gives "safari". The last two rows each leave one surface, so
  // setSessionStartedByClient is not called and the session stays active.
  const Case cases[] = {
      {"a note for the site, then the end", {{"note", "use the top search"}, {"save_as", "f"}, {"target", "x"}},
       "https://www.shop.example/cart", false, std::nullopt,
       {"saveNote 'www.shop.example' 'use the top search'",
        R"(callTool session_end {"action":"end","note":"use the top search","save_as":"f","target":"chrome"})",
        "setSessionStartedByClient false"},
       false},
      {"no host, no note saved", {{"note", "n"}}, "about:blank", false, std::nullopt,
       {R"(callTool session_end {"action":"end","note":"n","target":"chrome"})", "setSessionStartedByClient false"},
       false},
      {"a Safari tab keeps the session open", {{"browser", "chrome"}}, "https://a.example/", false,
       "https://b.example/", {R"(callTool session_end {"action":"end","browser":"chrome","target":"chrome"})"}, true},
      {"so does a Chrome surface", {{"browser", "safari"}}, "https://a.example/", true, std::nullopt,
       {R"(callTool session_end {"action":"end","browser":"safari","target":"safari"})"}, true},
  };
  for (const auto& c : cases) {
    RouterFixture f;
    // Without an open session the stillActive column would prove nothing, since isActive() starts
    // out false.
    f.openSession();
    f.fake.currentUrl = c.pageUrl;
    f.fake.chromeLeft = c.chromeLeft;
    f.fake.safariLeft = c.safariLeft;
    // Keyed by the tool's name, as callTool looks it up; the same object has to come back from the
    // end unchanged.
    f.fake.answers["session_end"] = {{"status", "ended"}};
    json arguments = c.arguments;
    arguments["action"] = "end";
    EXPECT_EQ(f.handle(arguments), json({{"status", "ended"}})) << c.name;
    // dump() writes keys in sorted order, so the raw strings in the table can be compared as they
    // stand even though action is added last.
    EXPECT_EQ(f.fake.calls, c.calls) << c.name;
    EXPECT_EQ(f.router->isActive(), c.stillActive) << c.name;
  }
}

}  // namespace
}  // namespace vexa
