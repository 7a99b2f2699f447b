/*
 * Drives the table of web page actions through fakes and checks the call each one makes and the
 * answer it gives. A single recorder plays the services, the sessions and the bridge's input, tabs
 * and viewport, writes what it is asked as text lines, and answers from a map the test fills. The
 * fixture ties that recorder to a real bridge object whose page address, title and scan pool are
 * set by hand, since some rows read them. The table tests then compare whole call lists and whole
 * answers, so an extra call, a changed order or an added key fails them. The later tests cover the
 * rows that combine several calls or fall back to another service.
 */
#include "web/chrome_page_actions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assist/note_embedding_engine.h"
#include "assist/suggest_next.h"
#include "assist/tool_executor.h"
#include "browser/cdp_bridge.h"
#include "browser/page_scan_calls.h"
#include "browser/tab_control.h"
#include "browser/trusted_input.h"
#include "browser/viewport_reading.h"
#include "embedding/embedding_engine.h"
#include "filter/page_state_reader.h"
#include "filter/scan_filter.h"
#include "web/screenshot_capture.h"

namespace vexa {
namespace {

using Text = WebServices::Text;
using Calls = std::vector<std::string>;

// The quotes keep an empty text, written '', apart from an absent one, written none, so a row can
// tell whether an argument was passed empty or not passed. These overloads must stand above the
// recorder: its template finds them by ordinary lookup, because arguments of standard library
// types do not lead the compiler to this namespace. A new argument type needs its overload here
// too.
std::string show(const std::string& text) { return "'" + text + "'"; }
std::string show(const Text& text) { return text ? show(*text) : "none"; }
std::string show(int64_t number) { return std::to_string(number); }
// An exact overload for int is needed: an int converts equally well to int64_t, bool or float, so
// without this one the call in the recorder's template would be ambiguous and not compile.
std::string show(int number) { return std::to_string(number); }
// Without this overload a bool would promote to int and print 1 or 0, which could not be told from
// a number in the recorded line.
std::string show(bool flag) { return flag ? "true" : "false"; }
// %g drops trailing zeros and rounds to six significant digits, so the float 0.6 prints as 0.6,
// where std::to_string would give 0.600000. Its longest output fits well within the 32 characters.
std::string show(float number) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", number);
  return text;
}
std::string show(const std::optional<int64_t>& number) { return number ? std::to_string(*number) : "none"; }
// The dump is compact and has its keys in alphabetical order, not in the order the test wrote
// them. Arguments given as action, tool_name, intent are therefore expected as action, intent,
// tool_name.
std::string show(const json& value) { return value.dump(); }
std::string show(const std::vector<std::string>& texts) { return json(texts).dump(); }

// Every service writes its call as one line and answers what the test set
// under the operation's name, else {"served": <the line>}; so do the page
// scans, the scan filter, the assistants, the bridge's input, tabs and
// viewport below and the native and agent sessions, which it stands in for.
struct Recorder final : NextStepHelp,
                        FoundToolRunner,
                        NoteRecall,
                        PageScanCalls,
                        PageState,
                        AgentScreenshot,
                        ScanFilter,
                        PageInput,
                        TabControl,
                        ViewportReader,
                        AttachedSession,
                        AgentSession {
  // Holds the lines in the order the calls arrive. It is mutable because the scan filter's methods
  // are const and still have to write their line.
  mutable Calls calls;
  // Keyed by the operation name alone, without arguments, so one entry answers each later call of
  // that operation until the test changes it.
  std::map<std::string, json> answers;
  // What the page scans report as an open dialog; empty means no dialog is pending.
  std::optional<json> dialog;
  // Whether the native session claims to know a tool that the page did not find. It decides
  // between the two fallbacks of the "action" row.
  bool nativeTool = false;
  // The tips that matching returns, whatever the query. Left empty, they make a scan answer
  // without a "hints" key.
  std::vector<std::string> tips;
  // Answers the page's evaluations instead, when set.
  std::function<json(const std::string& expression)> evaluation;
  // A member, so that its address is fixed for the life of the recorder and visionClick can check
  // that it was handed this very engine.
  EmbeddingEngine embeddings;

  // Builds the line from the operation name and each argument in order, with a space before each
  // one: record("pressKey", key, shift) with Tab and true gives pressKey 'Tab' true. The name is
  // the key into the answers, so it has to match what the tests put there, and it need not equal
  // the method's own name.
  template <class... A>
  json record(const std::string& op, const A&... a) const {
    std::string line = op;
    ((line += " " + show(a)), ...);
    // The line is written before the answer is looked up, so a call with a prepared answer, even
    // an error, still shows in the list.
    calls.push_back(line);
    // find is used because the method is const, and because an operation without an entry must get
    // the default answer instead of a null inserted by operator[].
    auto it = answers.find(op);
    return it != answers.end() ? it->second : json{{"served", line}};
  }

  // Fills the services with pointers into this recorder, so the recorder has to outlive the result
  // and must not be copied or moved while it is in use. A test may set one pointer to null
  // afterwards to play a service that is not there.
  WebServices services() {
    WebServices s;
    s.pageState = this;
    s.screenshots = this;
    s.nativeSession = this;
    s.agent = this;
    s.suggest = this;
    s.foundTools = this;
    s.notes = this;
    s.scans = this;
    s.scanFilter = this;
    s.embeddings = &embeddings;
    return s;
  }

  bool hasScannedTool(const std::string& tool) override {
    // The question itself is logged, so it takes a place in the call list ahead of the found
    // tool's line, whichever way it is answered.
    calls.push_back("nativeToolKnown " + show(tool));
    return nativeTool;
  }
  // Answered without a line in the list. The text turns up as the last argument of addSuggestion
  // and as the session argument of executeFoundTool, which shows that the row passed the session's
  // intent on beside the call's own.
  std::string sessionIntent() override { return "buy shoes"; }
  // The page actions ask the sessions nothing else.
  std::optional<std::string> targetAppBundleId() override { return unasked("targetAppBundleId"), std::nullopt; }
  void markChromeSurface() override { unasked("markChromeSurface"); }
  bool chromeSessionActiveSnapshot() override { return unasked("chromeSessionActiveSnapshot"), false; }
  std::optional<std::string> safariTabURLSnapshot() override { return unasked("safariTabURLSnapshot"), std::nullopt; }
  json scanWebArea() override { return unasked("scanWebArea"), json::object(); }
  json callTool(const std::string& name, const json&) override { return unasked("callTool " + name), json::object(); }
  void setSessionIntent(const std::string&) override { unasked("setSessionIntent"); }
  void setSessionStartedByClient(bool) override { unasked("setSessionStartedByClient"); }
  // Records a test failure without stopping the test, so the callers still have to return
  // something; they use the comma operator to fail first and then give a harmless value. The text
  // names the method, since the failure is reported at this line and not at the caller's.
  static void unasked(const std::string& what) { ADD_FAILURE() << "a page action asked the sessions for " << what; }

  // Two names differ from their methods on purpose of the list: this read is logged as
  // readPageState, and the capture below as windowScreenshot, so the window's picture cannot be
  // mistaken for the page's own "screenshot" call.
  json read() override { return record("readPageState"); }
  json capture(bool automationChromeFirst) override { return record("windowScreenshot", automationChromeFirst); }

  // The page actions run on the bridge the router found running.
  bool isRunning(CDPBridge&) override { return unasked("isRunning"), true; }
  json pageSummary(CDPBridge&, const Text& query) override { return record("pageSummary", query); }
  // Not logged, so asking for the dialog does not shift the positions that the tests index in the
  // call list.
  std::optional<json> pendingDialogInfo(CDPBridge&) override { return dialog; }
  json executeTool(CDPBridge&, const std::string& tool, const json& arguments) override {
    return record("executeTool", tool, arguments);
  }
  json content(CDPBridge&, const Text& container, int64_t timeoutMs, const Text& url, const Text& title,
               const Text& goal, int64_t topK) override {
    return record("content", container, timeoutMs, url, title, goal, topK);
  }
  json waitFor(CDPBridge&, const Text& selector, const Text& text, const Text& urlContains,
               int64_t timeoutMs) override {
    return record("waitFor", selector, text, urlContains, timeoutMs);
  }
  json readContainer(CDPBridge&, const Text& container, const Text& intent, int64_t topK) override {
    return record("readContainer", container, intent, topK);
  }
  json drill(CDPBridge&, const std::string& container, const Text& intent, int64_t topK) override {
    return record("drill", container, intent, topK);
  }
  // With an evaluation function set, the call goes there and leaves no line, so a scroll or a
  // select script then shows an empty call list. Without one it is recorded like the other
  // operations.
  json evaluate(CDPBridge&, const std::string& expression) override {
    return evaluation ? evaluation(expression) : record("evaluate", expression);
  }
  json exec(CDPBridge&, int64_t elementId, const std::string& code) override { return record("exec", elementId, code); }
  json toolCatalog(CDPBridge&) override { return record("toolCatalog"); }
  json formSchema(CDPBridge&) override { return record("formSchema"); }

  json filterScanResponse(const json&, const std::optional<std::string>& query) const override {
    return record("filterScanResponse", query);
  }
  // Logs the kind and the query but not the scan, which would make the line unwieldy. The scan
  // goes back inside the answer under "scan", where a test can check that the filter received the
  // page summary unchanged. A prepared "filter" answer gets it too, so that answer has to be a
  // JSON object.
  json filterScanResponseWithContext(const json& scan, const std::string& kind,
                                     const std::string& query) const override {
    json filtered = record("filter", kind, query);
    filtered["scan"] = scan;
    return filtered;
  }

  // Marks the result it was given and adds a "suggested_next" text that addSuggestion also sets.
  // The "action" test uses this clash to show that the suggestion's array replaces the refresh's
  // text.
  json refreshAfterFill(const json& result, const std::string& tool) override {
    calls.push_back("refreshAfterFill " + show(tool));
    json refreshed = result;
    refreshed["refreshed"] = true;
    refreshed["suggested_next"] = "from the refresh";
    return refreshed;
  }
  // The third parameter, the result being suggested on, is left out of the line. The answer holds
  // just the suggestion, so a field of the tool's result that is missing at the end was lost by
  // the row and not here.
  json addSuggestion(const std::string& source, const json&, const Text& intent, const std::string& session) override {
    calls.push_back("addSuggestion " + show(source) + " " + show(intent) + " " + show(session));
    return json{{"suggested_next", json::array({{{"tool", "click_next"}}})}};
  }
  json execute(const std::string& tool, const json& arguments, const std::string& session,
               const Text& intent) override {
    return record("executeFoundTool", tool, arguments, session, intent);
  }
  // The target is the site whose tips are wanted. It is the empty text when the scan's answers
  // carry no address, and then the line reads loadTips ''.
  void loadTips(const std::string& target) override { calls.push_back("loadTips " + show(target)); }
  // The count and the minimum score come from the row, so the line pins them: 2 tips with at least
  // 0.6. The fake applies neither and returns the tips as they were set.
  std::vector<std::string> matchTips(const std::string& target, const std::string& query, int k,
                                     float minimum) override {
    calls.push_back("matchTips " + show(target) + " " + show(query) + " " + show(k) + " " + show(minimum));
    return tips;
  }
  // Logged so that a row which must make exactly one call fails if it starts attaching tips;
  // attachSavedNotes below works the same way.
  void attachRelevantTips(json&, const std::string& tool, const json& arguments, const Text&) override {
    calls.push_back("attachRelevantTips " + show(tool) + " " + show(arguments));
  }
  void attachSavedNotes(json&, const json& arguments) override { calls.push_back("attachSavedNotes " + show(arguments)); }
  void saveNote(const std::string&, const std::string&) override { unasked("saveNote"); }

  json actOnAXNode(const std::string& node, const std::string& action, const Text& value, bool insertText) override {
    return record("actOnAXNode", node, action, value, insertText);
  }
  // A missing match arrives as an empty object and prints {}, while a missing selector, column or
  // index prints none.
  json clickRow(const Text& selector, const json& match, const Text& column, std::optional<int64_t> index) override {
    return record("clickRow", selector, match, column, index);
  }
  json selectRows(const Text& selector, const json& match, bool checked) override {
    return record("selectRows", selector, match, checked);
  }
  json switchTab(const std::string& name) override { return record("switchTab", name); }
  json bringToFront() override { return record("bringToFront"); }
  json paste(const std::string& text) override { return record("paste", text); }
  json typeKeys(const std::string& text, const Text& selector, bool clear) override {
    return record("typeKeys", text, selector, clear);
  }
  json pressKey(const std::string& key, bool shift) override { return record("pressKey", key, shift); }
  json clickAt(int64_t x, int64_t y, const std::string& button, int64_t clicks,
               const std::vector<std::string>& modifiers) override {
    return record("clickAt", x, y, button, clicks, modifiers);
  }
  json drag(int64_t fromX, int64_t fromY, int64_t toX, int64_t toY, int64_t steps, const std::string& button,
            const std::vector<std::string>& modifiers) override {
    return record("drag", fromX, fromY, toX, toY, steps, button, modifiers);
  }
  json clickByText(const std::string& text) override { return record("clickByText", text); }
  json clickBySelector(const std::string& selector, const Text& text) override {
    return record("clickBySelector", selector, text);
  }
  // The engine has no place in the line, so it is checked by address. A row that ranked with
  // another engine would fail here even though its line matched.
  json visionClick(const std::string& phrase, const Text& containerId, const Text& nearText, bool dryRun,
                   EmbeddingEngine& engine) override {
    EXPECT_EQ(&engine, &embeddings) << "the click ranks with the services' engine";
    return record("visionClick", phrase, containerId, nearText, dryRun);
  }
  json uploadFile(const std::string& selector, const std::string& path) override {
    return record("uploadFile", selector, path);
  }

  json screenshot() override { return record("screenshot"); }
  json describePage(bool includeImage) override { return record("describePage", includeImage); }
  json ocrShadow() override { return record("ocrShadow"); }

  json navigate(const std::string& url, bool newTab) override { return record("navigate", url, newTab); }
  // The page actions neither launch nor ask after the browser or its page.
  bool isRunning() override { return unasked("isRunning"), false; }
  bool isConnected() override { return unasked("isConnected"), false; }
  std::vector<json> targets() override { return unasked("targets"), std::vector<json>{}; }
  std::string pageUrl() override { return unasked("pageUrl"), ""; }
  std::string pageTitle() override { return unasked("pageTitle"), ""; }
  json launch(const Text&, bool, NavigationAnswer) override { return unasked("launch"), json::object(); }
  // Writes its line by hand because it returns an optional id and not JSON. It reports that no
  // open tab shows the address.
  std::optional<std::string> findTarget(const std::string& url) override {
    calls.push_back("findTarget " + show(url));
    return std::nullopt;
  }
  json attachToTarget(const std::string& id) override { return record("attachToTarget", id); }
  json disconnect() override { return record("disconnect"); }
  json listTargets() override { return record("listTargets"); }
  json switchTarget(const std::string& id) override { return record("switchTarget", id); }
  json newTab(const Text& url) override { return record("newTab", url); }
  json closeTab(const Text& id, const Text& pattern) override { return record("closeTab", id, pattern); }
  json adoptTarget(const std::string& pattern) override { return record("adoptTarget", pattern); }
  json handleDialog(bool accept, const Text& prompt) override { return record("handleDialog", accept, prompt); }
};

// One recorder with its services and its bridge. The order of the members matters: they are
// initialised as declared, and services takes pointers into fake. For the same reason a fixture is
// built in place, one for each case, which also gives each case an empty call list.
struct TableFixture {
  Recorder fake;
  WebServices services = fake.services();
  // A real bridge, because the rows read its state directly: the page's address and title, the
  // scan pool and its role. The operations themselves go to the fakes that run passes in. Being a
  // shared pointer, it can be replaced before the run, as the screenshot test does for an Electron
  // role.
  std::shared_ptr<CDPBridge> bridge = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());

  TableFixture() { setPage("https://www.shop.example/cart?x=1", "Cart"); }
  // Writes the address and title straight into the bridge's state. A faked navigate does not
  // change them, so an answer after navigating still shows what was set here.
  void setPage(const std::string& url, const std::string& title) {
    bridge->withState([&](CDPBridge::State& state) {
      state.pageUrl = url;
      state.pageTitle = title;
    });
    // Puts one tool into the scan pool, so run_js with tool_name click_buy resolves to element 41,
    // while a name such as click_gone is refused as not found. Calling setPage again writes the
    // same entry.
    bridge->pageScans().withState([](PageScans::State& state) { state.toolMap["click_buy"] = {41, "click", "Buy"}; });
  }
  // Calls the overload that takes the bridge's parts, with the recorder as input, tabs and
  // viewport in that order. The action is read from the arguments themselves, which are still
  // passed whole, so "action" also appears where a row forwards them. A call without an action
  // runs under the empty name.
  json run(const json& arguments) {
    return chrome_page_actions::run(services, *bridge, {fake, fake, fake}, arguments.value("action", std::string()),
                                    arguments);
  }
};

// Each row: the arguments and the one call they make.
TEST(ChromePageActions, ArgumentChainsAndDefaultsReachTheirOperation) {
  struct Case {
    json arguments;
    // The full recorded line, with absent arguments as none and defaults filled in, so a changed
    // default shows up here.
    std::string call;
  };
  // The rows fix which alias wins and when the next is tried. A value of the wrong type is passed
  // over: ax_node_id 12 is a number, so node_id n7 is used, and top_k 2.5 is not whole, so topK 4
  // is. A whole number written as 10.0 counts as 10. For vexa_id the text 12 is accepted too, but
  // x12 and 12.5 lead on to the tool name and its element 41. fill accepts an empty value, and
  // near_text loses outer spaces and tabs but keeps its newline.
  const Case cases[] = {
      {{{"action", "content"}}, "content none 2000 none none none 5"},
      {{{"action", "content"}, {"goal", "price"}, {"top_k", 5.0}, {"timeout_ms", "9"}},
       "content none 2000 none none 'price' 5"},
      {{{"action", "content"}, {"search_phrase", "size"}, {"goal", "price"}, {"container", "#main"},
        {"url", "u"}, {"title", "t"}, {"top_k", 3}},
       "content '#main' 2000 'u' 't' 'size' 3"},
      {{{"action", "wait_for"}, {"url", "/done"}}, "waitFor none none '/done' 5000"},
      {{{"action", "wait_for"}, {"url_contains", "/a"}, {"url", "/b"}, {"timeout_ms", 100}},
       "waitFor none none '/a' 100"},
      {{{"action", "read"}}, "readContainer none none 10"},
      {{{"action", "read"}, {"top_k", 3}, {"topK", 8}, {"container", "c2"}}, "readContainer 'c2' none 3"},
      {{{"action", "read"}, {"topK", 8}, {"container_id", "c1"}, {"container", "c2"}, {"intent", "i"}},
       "readContainer 'c1' 'i' 8"},
      {{{"action", "drill"}, {"container", "c9"}}, "drill 'c9' none 7"},
      {{{"action", "drill"}, {"container_id", "c1"}, {"top_k", 2.5}, {"topK", 4}}, "drill 'c1' none 4"},
      {{{"action", "click"}, {"ax_node_id", 12}, {"node_id", "n7"}}, "actOnAXNode 'n7' 'click' none false"},
      {{{"action", "hover"}, {"node_id", "n7"}}, "actOnAXNode 'n7' 'hover' none false"},
      {{{"action", "focus"}, {"ax_node_id", "a1"}, {"node_id", "n7"}}, "actOnAXNode 'a1' 'focus' none false"},
      {{{"action", "evaluate"}, {"expression", "1+1"}, {"js", "2"}}, "evaluate '1+1'"},
      {{{"action", "ocr_shadow"}}, "ocrShadow"},
      {{{"action", "click_row"}, {"index", 3}}, "clickRow none {} none 3"},
      {{{"action", "click_row"}, {"nth", 2}, {"fields", {{"Name", "Ada"}}}, {"column", "Edit"}},
       "clickRow none {\"Name\":\"Ada\"} 'Edit' 2"},
      {{{"action", "switch_tab"}, {"tab", "Details"}, {"text", "x"}}, "switchTab 'Details'"},
      {{{"action", "bring_to_front"}}, "bringToFront"},
      {{{"action", "paste"}, {"text", "y"}, {"value", "x"}}, "paste 'y'"},
      {{{"action", "fill"}, {"value", "x"}, {"text", "y"}}, "typeKeys 'x' none true"},
      {{{"action", "fill"}, {"value", ""}}, "typeKeys '' none true"},
      {{{"action", "fill"}, {"text", "y"}, {"selector", "#q"}, {"clear", false}}, "typeKeys 'y' '#q' false"},
      {{{"action", "fill"}, {"value", "x"}, {"node_id", "n3"}, {"insert_text", true}},
       "actOnAXNode 'n3' 'fill' 'x' true"},
      {{{"action", "type_keys"}, {"value", "x"}, {"text", "y"}}, "typeKeys 'x' none true"},
      {{{"action", "key"}, {"key", "Enter"}, {"shift", "yes"}}, "pressKey 'Enter' false"},
      {{{"action", "key"}, {"key", "Tab"}, {"shift", true}}, "pressKey 'Tab' true"},
      {{{"action", "select_rows"}, {"match", {{"Id", "7"}}}}, "selectRows none {\"Id\":\"7\"} true"},
      {{{"action", "select_rows"}, {"fields", {{"Id", "7"}}}, {"checked", false}, {"selector", "#t"}},
       "selectRows '#t' {\"Id\":\"7\"} false"},
      {{{"action", "click_at"}, {"x", 10.0}, {"y", 20}}, "clickAt 10 20 'left' 1 []"},
      {{{"action", "click_at"}, {"x", 1}, {"y", 2}, {"button", "right"}, {"clicks", 2},
        {"modifiers", {"cmd", "shift"}}},
       "clickAt 1 2 'right' 2 [\"cmd\",\"shift\"]"},
      {{{"action", "drag"}, {"from_x", 1}, {"from_y", 2}, {"to_x", 3}, {"to_y", 4}},
       "drag 1 2 3 4 10 'left' []"},
      {{{"action", "click_by_text"}, {"text", "Buy"}, {"value", "Sell"}}, "clickByText 'Buy'"},
      {{{"action", "click_by_selector"}, {"selector", "#go"}}, "clickBySelector '#go' none"},
      {{{"action", "describe"}, {"include_image", true}}, "describePage true"},
      {{{"action", "tool_catalog"}}, "toolCatalog"},
      {{{"action", "vision_click"}, {"goal", "Save"}, {"near_text", " \t "}}, "visionClick 'Save' none none false"},
      {{{"action", "vision_click"}, {"search_phrase", "Save"}, {"near_container_id", "c1"},
        {"container_id", "c2"}, {"near_text", " Total\n "}, {"dry_run", true}},
       "visionClick 'Save' 'c1' 'Total\n' true"},
      {{{"action", "state"}}, "readPageState"},
      {{{"action", "upload_file"}, {"selector", "#f"}, {"file_path", "/tmp/a"}, {"path", "/tmp/b"}},
       "uploadFile '#f' '/tmp/a'"},
      {{{"action", "run_js"}, {"code", "el.click()"}, {"vexa_id", 12}}, "exec 12 'el.click()'"},
      {{{"action", "exec"}, {"code", "el.value"}, {"vexa_id", "12"}}, "exec 12 'el.value'"},
      {{{"action", "run_js"}, {"code", "el.value"}, {"vexa_id", "x12"}, {"tool_name", "click_buy"}},
       "exec 41 'el.value'"},
      {{{"action", "run_js"}, {"code", "el.value"}, {"vexa_id", 12.5}, {"tool_name", "click_buy"}},
       "exec 41 'el.value'"},
      {{{"action", "scan"}, {"element", " Form "}}, "formSchema"},
  };
  for (const auto& c : cases) {
    TableFixture f;
    json result = f.run(c.arguments);
    // Comparing with a list of one also shows that no second logged call was made, before or after
    // it.
    EXPECT_EQ(f.fake.calls, Calls{c.call}) << c.arguments.dump();
    // The recorder's default answer repeats the line, so equality here means the operation's
    // answer came back with nothing added or removed.
    EXPECT_EQ(result, json({{"served", c.call}})) << c.arguments.dump();
  }
}

// A boolean argument is true or false, or the number 1 or 0; any other value,
// the text "true" among them, counts as absent and leaves the default.
TEST(ChromePageActions, BooleanArgumentsTakeOneAndZeroAndNothingElse) {
  struct Case {
    json arguments;
    // The boolean argument under test. The loop below writes it into a copy of the row's
    // arguments, once for each value.
    const char* key;
    // The absent text equals the on text where the default is true, as for "clear" and "checked",
    // and the off text where the default is false. That is what tells an ignored value from one
    // read as false.
    std::string on, off, absent;  // the first call, or for scroll how it scrolls
  };
  const Case cases[] = {
      {{{"action", "navigate"}, {"path", "https://a.example/"}}, "new_tab", "navigate 'https://a.example/' true",
       "navigate 'https://a.example/' false", "navigate 'https://a.example/' false"},
      {{{"action", "fill"}, {"value", "x"}}, "clear", "typeKeys 'x' none true", "typeKeys 'x' none false",
       "typeKeys 'x' none true"},
      {{{"action", "type_keys"}, {"value", "x"}}, "clear", "typeKeys 'x' none true", "typeKeys 'x' none false",
       "typeKeys 'x' none true"},
      {{{"action", "fill"}, {"value", "x"}, {"node_id", "n3"}}, "insert_text", "actOnAXNode 'n3' 'fill' 'x' true",
       "actOnAXNode 'n3' 'fill' 'x' false", "actOnAXNode 'n3' 'fill' 'x' false"},
      {{{"action", "key"}, {"key", "Tab"}}, "shift", "pressKey 'Tab' true", "pressKey 'Tab' false",
       "pressKey 'Tab' false"},
      {{{"action", "select_rows"}, {"match", {{"Id", "7"}}}}, "checked", "selectRows none {\"Id\":\"7\"} true",
       "selectRows none {\"Id\":\"7\"} false", "selectRows none {\"Id\":\"7\"} true"},
      {{{"action", "describe"}}, "include_image", "describePage true", "describePage false", "describePage false"},
      {{{"action", "vision_click"}, {"search_phrase", "Save"}}, "dry_run", "visionClick 'Save' none none true",
       "visionClick 'Save' none none false", "visionClick 'Save' none none false"},
      {{{"action", "scroll"}}, "smooth", "smooth", "auto", "auto"},
  };
  enum class Reads { on, off, absent };
  // The numbers 1 and 0 are read as booleans, but 2 is not, nor are the texts "true" and "1". For
  // "clear", 0 gives typeKeys 'x' none false, while 2 leaves the default and gives true.
  const std::pair<json, Reads> values[] = {{true, Reads::on},   {1, Reads::on},        {false, Reads::off},
                                           {0, Reads::off},     {"true", Reads::absent}, {2, Reads::absent},
                                           {"1", Reads::absent}};
  for (const auto& c : cases) {
    for (const auto& [value, reads] : values) {
      TableFixture f;
      std::string scrolled;
      // Scroll is seen through its script and not through a recorded line. It evaluates twice, the
      // scroll script and then the offset, so only the first expression is kept; the second has no
      // "smooth" in it and would turn the reading into auto. The search includes the quotes, so
      // the script must hold that quoted word just when smooth scrolling is on.
      f.fake.evaluation = [&scrolled](const std::string& expression) {
        if (scrolled.empty()) scrolled = expression.find("\"smooth\"") != std::string::npos ? "smooth" : "auto";
        return json{{"status", "ok"}};
      };
      json arguments = c.arguments;
      arguments[c.key] = value;
      f.run(arguments);
      // Comparing with a std::string compares the characters; two plain pointers would compare
      // addresses. If nothing was recorded, the empty text makes the check fail cleanly instead of
      // reading the first element of an empty list.
      std::string seen = c.key == std::string("smooth") ? scrolled : f.fake.calls.empty() ? "" : f.fake.calls[0];
      EXPECT_EQ(seen, reads == Reads::on ? c.on : reads == Reads::off ? c.off : c.absent) << arguments.dump();
    }
  }
}

// Each row: the arguments and the refusal they get before anything is called.
TEST(ChromePageActions, ChecksRefuseInOrderWithTheirTexts) {
  struct Case {
    json arguments;
    // The whole answer, so a hint or example beside the error is checked as well as the error
    // text.
    json answer;
  };
  auto e = [](const std::string& text) { return json{{"error", text}}; };
  // Shared by the rows where the element or the purpose is missing or blank. A scan for "forms"
  // gets it as well, since just "form", trimmed and in any letter case, goes to the form schema
  // without a purpose.
  const json scanRefusal = {
      {"error", "scan requires 'element' and 'purpose'."},
      {"hint",
       "`element`: kind of web element (button | input | link | card | dropdown | checkbox | tab). `purpose`: 2-4 "
       "content words naming the target element (not a sentence). Example: web { action: \"scan\", element: "
       "\"link\", purpose: \"product details\" } or `purpose: \"running shoes size 10\"`. For content-ranked "
       "paragraphs use web { action: \"content\", search_phrase: \"...\" }."}};
  // An empty text ends an alias chain instead of passing to the next alias: code "" with
  // expression 1 is refused, and so is search_phrase "" with goal Save. Where two arguments are
  // missing, the selector is reported first. Coordinates must be whole numbers, so 10.5 and the
  // text "4" are refused, and an empty match object counts as no match. Action names are
  // case-sensitive, so "Scroll" gets the list of what is offered.
  const Case cases[] = {
      {{{"action", "scan"}, {"element", "forms"}}, scanRefusal},
      {{{"action", "scan"}, {"element", "button"}, {"purpose", "   "}}, scanRefusal},
      {{{"action", "scan"}, {"purpose", "add to cart"}}, scanRefusal},
      {{{"action", "action"}}, e("missing 'tool_name'")},
      {{{"action", "navigate"}, {"path", ""}}, e("navigate requires 'path'")},
      {{{"action", "navigate"}, {"url", "https://a.example/"}}, e("navigate requires 'path'")},
      {{{"action", "drill"}, {"container_id", ""}, {"container", "c2"}},
       e("drill requires 'container_id' from a prior containers[] entry (use the ax_node_id from a source: \"ax\" "
         "entry)")},
      {{{"action", "click"}, {"ax_node_id", ""}, {"node_id", "n7"}},
       e("click requires 'ax_node_id' from a prior drill / scan response. For selector-based click use "
         "`click_by_selector`; for tool-name dispatch use `action`.")},
      {{{"action", "click"}, {"ax_node_id", 12}}, e("click requires 'ax_node_id' from a prior drill / scan response. "
                                                     "For selector-based click use `click_by_selector`; for "
                                                     "tool-name dispatch use `action`.")},
      {{{"action", "hover"}}, e("hover requires 'ax_node_id'")},
      {{{"action", "focus"}}, e("focus requires 'ax_node_id'")},
      {{{"action", "evaluate"}, {"code", ""}, {"expression", "1"}}, e("evaluate requires 'code' (JS expression).")},
      {{{"action", "run_js"}, {"code", " \n "}, {"vexa_id", 1}},
       e("run_js requires 'code' (JS expression); `el` is bound to the scan-targeted element.")},
      {{{"action", "run_js"}, {"code", "el"}, {"tool_name", "click_gone"}},
       e("run_js: tool_name 'click_gone' not found in current scan pool. Re-scan and use the vexa_id from a "
         "suggestion.")},
      {{{"action", "exec"}, {"code", "el"}, {"tool_name", ""}},
       e("run_js requires 'vexa_id' (int, from scan suggestion) or 'tool_name' (from scan suggestion).")},
      {{{"action", "click_row"}, {"match", json::object()}},
       {{"error", "click_row requires 'match'/'fields' (header:value) or 'index' (1-based row number)"},
        {"example",
         "web { action: \"click_row\", index: 1 } or web { action: \"click_row\", match: {\"Name\": \"Polvin\"} }"}}},
      {{{"action", "switch_tab"}, {"name", ""}, {"tab", "Details"}},
       {{"error", "switch_tab requires a tab name (in-page tab widget, not a browser tab)."},
        {"hint",
         "To switch browser tabs use `web { action: \"cdp_switch\", target_id: ... }` or `web { action: "
         "\"navigate\", path: url }`."}}},
      {{{"action", "paste"}, {"text", ""}, {"value", "x"}}, e("paste requires 'text'")},
      {{{"action", "fill"}, {"value", 3}}, e("fill requires 'value'")},
      {{{"action", "options"}}, e("options requires 'selector' for the <select>")},
      {{{"action", "select_option"}, {"text", "Large"}}, e("select_option requires 'selector' for the <select>")},
      {{{"action", "select_option"}, {"selector", "#size"}, {"text", ""}, {"value", "L"}},
       e("select_option requires 'text' or 'value' (option label or value)")},
      {{{"action", "select_rows"}}, e("select_rows requires 'match' or 'fields' object")},
      {{{"action", "click_at"}, {"x", 10.5}, {"y", 3}}, e("click_at requires 'x' and 'y' coordinates")},
      {{{"action", "click_at"}, {"x", 10}}, e("click_at requires 'x' and 'y' coordinates")},
      {{{"action", "drag"}, {"from_x", 1}, {"from_y", 2}, {"to_x", 3}, {"to_y", "4"}},
       e("drag requires from_x, from_y, to_x, to_y (viewport pixels)")},
      {{{"action", "type_keys"}, {"value", ""}}, e("type_keys requires 'value' or 'text'")},
      {{{"action", "key"}, {"key", ""}}, e("key requires 'key'")},
      {{{"action", "click_by_text"}}, e("click_by_text requires 'text' (visible button/card text).")},
      {{{"action", "click_by_selector"}, {"text", "Go"}}, e("click_by_selector requires 'selector' (CSS selector)")},
      {{{"action", "vision_click"}, {"search_phrase", ""}, {"goal", "Save"}},
       e("vision_click requires 'search_phrase' — visible text to find and click on screen.")},
      {{{"action", "upload_file"}, {"path", "/tmp/a"}},
       e("upload_file requires 'selector' (CSS selector for the <input type=file>)")},
      {{{"action", "upload_file"}, {"selector", "#f"}},
       e("upload_file requires 'value' or 'file_path' (absolute path to file)")},
      {{{"action", "Scroll"}},
       e("cdp: action 'Scroll' not supported. Available: navigate, scan, inject, action, content, scroll, wait_for, "
         "drill, read, click, hover, focus, click_by_selector, click_at, drag, type_keys, key, fill, options, "
         "select_option, click_row, select_rows, switch_tab, vision_click, describe, tool_catalog, upload_file, "
         "dialog, emulate, intercept, downloads.")},
  };
  for (const auto& c : cases) {
    TableFixture f;
    EXPECT_EQ(f.run(c.arguments), c.answer) << c.arguments.dump();
    // The list must be empty: a refusal has to come before the page is touched, or a half-given
    // call could change it.
    EXPECT_EQ(f.fake.calls, Calls{}) << c.arguments.dump();
  }
  TableFixture f;
  // Seven words are too many for a purpose. The scan answers that with a reason code before it
  // asks for the page summary; the rest of the answer is not pinned here.
  json verbose = f.run({{"action", "scan"}, {"element", "link"}, {"purpose", "one two three four five six seven"}});
  EXPECT_EQ(verbose["reason"], "purpose_too_verbose");
  EXPECT_EQ(f.fake.calls, Calls{});
  // "inject" answers a fixed status and needs no call to the page, so it can follow in the same
  // fixture.
  EXPECT_EQ(f.run({{"action", "inject"}}),
            json({{"status", "ready"}, {"transport", "cdp"}, {"note", "CDP connected to isolated Chrome."}}));
}

TEST(ChromePageActions, ScanRanksAgainstTheElementPurposeAndPageAndAttachesTips) {
  struct Case {
    const char* name;
    std::string url, title;
    // The query expected in both places that use it, the page summary and the filter.
    std::string query;
  };
  const Case cases[] = {
      {"title and host", "https://www.shop.example/cart?x=1", "Cart",
       "web Button \u2014 add to cart \u2014 on page 'Cart' (www.shop.example)"},
      {"host without a title", "http://127.0.0.1:8080/a.html", "",
       "web Button \u2014 add to cart \u2014 on page '' (127.0.0.1)"},
      {"about:blank has no phrase", "about:blank", "", "web Button \u2014 add to cart"},
  };
  for (const auto& c : cases) {
    TableFixture f;
    f.setPage(c.url, c.title);
    f.fake.tips = {"Use the blue button", "Sizes run small"};
    json result = f.run({{"action", "scan"}, {"element", " Button\t"}, {"purpose", " add to cart "}});
    // The order is part of the check: the page is summarised, that summary is filtered, and then
    // the tips are loaded before they are matched. Tips are matched on the trimmed purpose alone,
    // not on the longer query. The site is empty because the recorder's default answers carry no
    // url, which shows that it is not taken from the bridge's state.
    EXPECT_EQ(f.fake.calls,
              Calls({"pageSummary " + show(c.query), "filter 'Button' " + show(c.query), "loadTips ''",
                     "matchTips '' 'add to cart' 2 0.6"}))
        << c.name;
    EXPECT_EQ(result["hints"], json({"Use the blue button", "Sizes run small"})) << c.name;
    // Shows that the filter was given the page summary's own answer.
    EXPECT_EQ(result["scan"], json({{"served", "pageSummary " + show(c.query)}})) << c.name;
  }
  // Both answers now carry an address, and no tips are set, so the site becomes known while
  // "hints" must be left out and not sent as an empty list.
  TableFixture f;
  f.fake.answers["pageSummary"] = {{"url", "https://www.shop.example/"}, {"tools", json::array()}};
  f.fake.answers["filter"] = {{"url", "https://www.shop.example/"}};
  json result = f.run({{"action", "scan"}, {"element", "link"}, {"purpose", "sale"}});
  EXPECT_FALSE(result.contains("hints"));
  // The site of the page the scan answered, without its "www.".
  EXPECT_EQ(f.fake.calls.at(2), "loadTips 'shop.example'");
}

TEST(ChromePageActions, NavigateAnswersWithOrWithoutAScanAndCarriesTheGate) {
  // Given when navigating without an element and purpose, to tell the agent how to get the
  // destination scanned in the same call.
  const std::string hint =
      "to scan the destination page, pass `element` (button|input|link|card|...) and `purpose` (2-4 content words "
      "naming the target, e.g. 'running shoes', 'admissions', 'add to cart'). Or call `web { action: \"content\", "
      "search_phrase: \"...\" }` for ranked paragraphs.";
  {
    TableFixture f;
    // A gate that was not detected is left out of the answer altogether, so neither
    // "gate_detected" nor "gate" is expected below.
    f.fake.answers["navigate"] = {{"status", "navigated"}, {"target_id", "T9"}, {"gate_detected", false}};
    // The path is passed on and echoed exactly as sent, with its outer spaces. The url and title
    // come from the bridge's state, not from the path. The target id is carried here, unlike in
    // the answer with a scan.
    EXPECT_EQ(f.run({{"action", "navigate"}, {"path", " https://a.example/ "}, {"new_tab", true}}),
              json({{"status", "navigated"},
                    {"path", " https://a.example/ "},
                    {"url", "https://www.shop.example/cart?x=1"},
                    {"title", "Cart"},
                    {"hint", hint},
                    {"target_id", "T9"}}));
    EXPECT_EQ(f.fake.calls, Calls{"navigate ' https://a.example/ ' true"});
  }
  {
    TableFixture f;
    // A page that answered with an error still counts as navigated, so the gate has to travel with
    // the answer for the agent to notice it.
    json gate = {{"kind", "http_error"}, {"status", 404}};
    f.fake.answers["navigate"] = {{"status", "navigated"}, {"target_id", "T9"}, {"gate_detected", true},
                                  {"gate", gate}};
    json scanned = f.run({{"action", "navigate"}, {"path", "https://a.example/x"}, {"element", "link"},
                          {"purpose", "next"}});
    EXPECT_EQ(scanned["status"], "navigated");
    EXPECT_EQ(scanned["path"], "https://a.example/x");
    EXPECT_EQ(scanned["gate_detected"], true);
    EXPECT_EQ(scanned["gate"], gate);
    EXPECT_FALSE(scanned.contains("target_id"));
    EXPECT_FALSE(scanned.contains("hints"));
    // The three calls are navigate, the page summary and the filter. A scan that follows a
    // navigation does not load or match tips, which is also why "hints" is absent.
    EXPECT_EQ(f.fake.calls.size(), 3u);
    // The prepared answer is still in place, so the same gate must also reach the answer that
    // carries no scan.
    json plain = f.run({{"action", "navigate"}, {"path", "https://a.example/x"}});
    EXPECT_EQ(plain["gate"], gate);
  }
  {
    TableFixture f;
    // A failed navigation is returned as it stands: no path, page address or hint is added, since
    // no new page was reached.
    f.fake.answers["navigate"] = {{"error", "CDP Chrome not running — call cdp_launch first"}};
    EXPECT_EQ(f.run({{"action", "navigate"}, {"path", "https://a.example/"}}), f.fake.answers["navigate"]);
  }
  {
    TableFixture f;
    // Unlike in "scan", the length of the purpose is checked after navigating. The list below
    // holds the navigation, so the page has already changed when this refusal reaches the agent.
    json verbose = f.run({{"action", "navigate"}, {"path", "https://a.example/"}, {"element", "link"},
                          {"purpose", "one two three four five six seven"}});
    EXPECT_EQ(verbose["reason"], "purpose_too_verbose");
    EXPECT_EQ(f.fake.calls, Calls{"navigate 'https://a.example/' false"});
  }
}

TEST(ChromePageActions, ActionAddsTheRefreshSuggestionsAndAdviceOrFallsBack) {
  {
    TableFixture f;
    // The same answer serves both runs in this block, so the differences between them come from
    // the tool's name and the intent.
    f.fake.answers["executeTool"] = {{"status", "filled"}};
    f.fake.dialog = json{{"type", "confirm"}, {"message", "Sure?"}};
    json filled = f.run({{"action", "action"}, {"tool_name", "fill_email"}, {"intent", "sign up"}});
    EXPECT_EQ(filled["status"], "filled");
    EXPECT_EQ(filled["refreshed"], true);
    // The array from addSuggestion has replaced the text "from the refresh", so the suggestion
    // must be merged in after the refresh.
    EXPECT_EQ(filled["suggested_next"], json::array({{{"tool", "click_next"}}}));
    EXPECT_EQ(filled["vision_click"],
              "If a dropdown appeared, use `web { action: \"vision_click\", search_phrase: \"option text\" }` to "
              "select from it.");
    EXPECT_EQ(filled["pending_dialog"], *f.fake.dialog);
    EXPECT_EQ(f.fake.calls[1], "refreshAfterFill 'fill_email'");
    EXPECT_EQ(f.fake.calls[2], "addSuggestion 'web action' 'sign up' 'buy shoes'");
    // The tool still answers "filled", yet the dropdown advice is missing, so the advice follows
    // from the tool's name and not from the status. Without an intent in the call, the suggestion
    // gets none for it and still gets the session's.
    json clicked = f.run({{"action", "action"}, {"tool_name", "click_buy"}});
    EXPECT_FALSE(clicked.contains("vision_click"));
    EXPECT_EQ(f.fake.calls.back(), "addSuggestion 'web action' none 'buy shoes'");
  }
  {
    TableFixture f;
    // Only the "Tool not found" error opens the way to the fallback. The old hint is there to show
    // that it gets replaced when no fallback applies.
    f.fake.answers["executeTool"] = {{"error", "Tool not found: click_save"}, {"hint", "old"}};
    f.fake.nativeTool = true;
    // The native session knows the tool, so the call is handed over with its arguments complete,
    // the session's intent and its own. That answer then takes the place of the error, with
    // nothing of the first attempt left in it.
    json native = f.run({{"action", "action"}, {"tool_name", "click_save"}, {"intent", "save"}});
    EXPECT_EQ(f.fake.calls.back(),
              "executeFoundTool 'click_save' {\"action\":\"action\",\"intent\":\"save\",\"tool_name\":\"click_save\"} "
              "'buy shoes' 'save'");
    EXPECT_EQ(native, json({{"served", f.fake.calls.back()}}));
    // With the tool unknown to the native session as well, the error is kept and just the hint
    // changes.
    f.fake.nativeTool = false;
    EXPECT_EQ(f.run({{"action", "action"}, {"tool_name", "click_save"}}),
              json({{"error", "Tool not found: click_save"},
                    {"hint",
                     "Tool 'click_save' isn't in the current browser catalog. If it's from a native AX session, "
                     "dispatch via `execute { tool: \"click_save\", value?: ... }` — that path tries native AX, CDP, "
                     "and shortcuts in order."}}));
  }
}

TEST(ChromePageActions, ScrollReportsItsKindScriptAnswerAndOffset) {
  struct Case {
    const char* name;
    json arguments;
    json scriptAnswer;
    json expected;
  };
  // "kind" names what decided the scroll: a non-empty selector, else a non-empty text, else the
  // amount. Arguments are echoed if they were given, even an empty selector, and the amount is
  // echoed lower-cased, PAGE as page. The script's JSON text is passed on unparsed as jsResult,
  // and its error is also lifted to the top. A thrown script has no result, so jsResult is missing
  // there. The status reads "scrolled" in all these rows, so a failure shows in "error".
  const Case cases[] = {
      {"defaults", json::object(), {{"status", "ok"}, {"result", "{\"scrolled\":true,\"from\":0}"}},
       {{"status", "scrolled"}, {"kind", "amount"}, {"smooth", false}, {"jsResult", "{\"scrolled\":true,\"from\":0}"},
        {"scroll_y", 400}}},
      {"a selector echoed even when empty; the text decides",
       {{"selector", ""}, {"text", "Reviews"}, {"amount", "PAGE"}},
       {{"status", "ok"}, {"result", "{\"scrolled\":true}"}},
       {{"status", "scrolled"}, {"kind", "text"}, {"smooth", false}, {"selector", ""}, {"text", "Reviews"},
        {"amount", "page"}, {"jsResult", "{\"scrolled\":true}"}, {"scroll_y", 400}}},
      {"nothing found says why", {{"selector", "#gone"}},
       {{"status", "ok"}, {"result", "{\"error\":\"selector not found\",\"selector\":\"#gone\"}"}},
       {{"status", "scrolled"}, {"kind", "selector"}, {"smooth", false}, {"selector", "#gone"},
        {"jsResult", "{\"error\":\"selector not found\",\"selector\":\"#gone\"}"}, {"scroll_y", 400},
        {"error", "selector not found"}}},
      {"a thrown script says why", {{"selector", "a["}},
       {{"error", "SyntaxError: 'a[' is not a valid selector"}},
       {{"status", "scrolled"}, {"kind", "selector"}, {"smooth", false}, {"selector", "a["}, {"scroll_y", 400},
        {"error", "SyntaxError: 'a[' is not a valid selector"}}},
  };
  for (const auto& c : cases) {
    TableFixture f;
    int evaluations = 0;
    // The return type has to be written out, since a braced list gives the compiler nothing to
    // deduce it from.
    f.fake.evaluation = [&](const std::string& expression) -> json {
      ++evaluations;
      // The offset is read by its own evaluation, recognised by this exact expression. Any other
      // expression is taken to be the scroll script.
      if (expression == "window.scrollY") return {{"status", "ok"}, {"result", 400}};
      return c.scriptAnswer;
    };
    json arguments = c.arguments;
    arguments["action"] = "scroll";
    EXPECT_EQ(f.run(arguments), c.expected) << c.name;
    // Two evaluations even when the script found nothing or threw, so the agent still learns where
    // the page stands.
    EXPECT_EQ(evaluations, 2) << c.name;
  }
}

// A select script that could not do its work answers its reason at the top,
// where the tool layer sees an error; what it did do reaches the agent as the
// evaluation stands.
TEST(ChromePageActions, SelectScriptsAnswerTheirFailureAsTheError) {
  struct Case {
    const char* name;
    json arguments;
    json scriptAnswer;
    json expected;
  };
  // The evaluation wraps the script's answer: "result" holds JSON as text. A success keeps this
  // shape, so the caller gets the text and not a parsed object.
  const json listed = {{"status", "ok"}, {"result", R"({"status":"read","count":1,"options":[]})"}};
  const json picked = {{"status", "ok"}, {"result", R"({"status":"selected","value":"l","text":"Large"})"}};
  // The error is already at the top here, so the answer passes unchanged, with its exception
  // details.
  const json thrown = {{"error", "SyntaxError: 'a[' is not a valid selector"}, {"exception", {{"lineNumber", 0}}}};
  const json options = {{"action", "options"}, {"selector", "#size"}};
  const json select = {{"action", "select_option"}, {"selector", "#size"}, {"text", "Seventeen"}};
  // A script that ran but could not do its work reports the error inside its result text. The row
  // then answers that inner object in place of the evaluation:
  // {"status":"ok","result":"{\"error\":\"option not found\",...}"} becomes an object with error
  // and text, and the outer "ok" is gone.
  const Case cases[] = {
      {"options listed", options, listed, listed},
      {"an option selected", select, picked, picked},
      {"a thrown script", select, thrown, thrown},
      {"no option of that text", select,
       {{"status", "ok"}, {"result", R"({"error":"option not found","text":"Seventeen"})"}},
       {{"error", "option not found"}, {"text", "Seventeen"}}},
      {"no element to list", options,
       {{"status", "ok"}, {"result", R"({"error":"selector not found","selector":"#size"})"}},
       {{"error", "selector not found"}, {"selector", "#size"}}},
      {"no element to select in", select,
       {{"status", "ok"}, {"result", R"({"error":"selector not found","selector":"#size"})"}},
       {{"error", "selector not found"}, {"selector", "#size"}}},
      {"an element that is no select", options,
       {{"status", "ok"}, {"result", R"({"error":"not a <select> element","tag":"P"})"}},
       {{"error", "not a <select> element"}, {"tag", "P"}}},
      {"choosing in an element that is no select", select,
       {{"status", "ok"}, {"result", R"({"error":"not a <select> element","tag":"DIV"})"}},
       {{"error", "not a <select> element"}, {"tag", "DIV"}}},
  };
  for (const auto& c : cases) {
    TableFixture f;
    // Answers whatever expression is sent, so this test covers how the answer is read and not what
    // the script says.
    f.fake.evaluation = [&](const std::string&) { return c.scriptAnswer; };
    EXPECT_EQ(f.run(c.arguments), c.expected) << c.name;
  }
}

TEST(ChromePageActions, ScreenshotFallsBackToTheWindowOfItsOwnApplication) {
  {
    // When the page's own screenshot works, the window is not captured as well.
    TableFixture f;
    f.fake.answers["screenshot"] = {{"__image__", "iVBOR"}};
    EXPECT_EQ(f.run({{"action", "screenshot"}}), json({{"__image__", "iVBOR"}}));
    EXPECT_EQ(f.fake.calls, Calls{"screenshot"});
  }
  // Run once for each role, because the flag given to the window capture depends on it: true for
  // the automation Chromium, false for an Electron application, whose picture must not come from
  // the Chromium window.
  for (bool electron : {false, true}) {
    TableFixture f;
    // The bridge is swapped before the run, which reads the pointer at the call. The new one has
    // no page address, title or scan pool, and a screenshot needs none of them.
    if (electron)
      f.bridge =
          std::make_shared<CDPBridge>(CDPBridge::Role::electron("com.tinyspeck.slackmacgap"), 9333, TabStore::shared());
    f.fake.answers["screenshot"] = {{"error", "Screenshot failed: Target closed"}};
    json shot = f.run({{"action", "screenshot"}});
    EXPECT_EQ(f.fake.calls, Calls({"screenshot", std::string("windowScreenshot ") + (electron ? "false" : "true")}));
    // The window's answer replaces the error, so the agent does not see that the first attempt
    // failed.
    EXPECT_EQ(shot, json({{"served", f.fake.calls.back()}}));
  }
}

TEST(ChromePageActions, WithoutABridgeOnlyTheScreenshotIsAnswered) {
  // No fixture here: the call takes no bridge, so the services are enough. The picture can still
  // be had because it is taken of the window, with the automation Chromium looked for first.
  Recorder fake;
  WebServices s = fake.services();
  EXPECT_EQ(chrome_page_actions::withoutBridge(s, "screenshot"), json({{"served", "windowScreenshot true"}}));
  // The action is echoed as it came and not checked against the offered names: an empty one and
  // the unknown "Scroll" get the same answer as "scan".
  for (std::string action : {"scan", "", "Scroll"})
    EXPECT_EQ(chrome_page_actions::withoutBridge(s, action),
              json({{"error",
                     "CDP Chrome did not start. Use `web { action: \"cdp_launch\" }` to retry, or check that no other "
                     "process is holding port 9222."},
                    {"action", action}}));
}

TEST(ChromePageActions, OperationsNotYetBuiltSaySo) {
  TableFixture f;
  // Removing the service after the fixture is built works because run passes these services by
  // reference. Both rows below need the page scans, one for the catalog and one to evaluate its
  // script, and each names its own action and the missing operation.
  f.services.scans = nullptr;
  EXPECT_EQ(f.run({{"action", "tool_catalog"}}),
            json({{"error", "web tool_catalog (the page agent's toolCatalog) is not built yet"}}));
  EXPECT_EQ(f.run({{"action", "scroll"}}),
            json({{"error", "web scroll (the page agent's evaluate) is not built yet"}}));
  // The page scans are still missing at this point, yet the answer names the ranking, so that is
  // the service this row looks for.
  f.services.embeddings = nullptr;
  EXPECT_EQ(f.run({{"action", "vision_click"}, {"search_phrase", "Save"}}),
            json({{"error", "web vision_click (the ranking of the screen's texts) is not built yet"}}));
  // Covers the three calls together. The input fake was present for vision_click, so the empty
  // list shows that the engine is checked before the click is tried.
  EXPECT_EQ(f.fake.calls, Calls{}) << "nothing reached the page";
}

}  // namespace
}  // namespace vexa
