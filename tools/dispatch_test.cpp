#include "tools/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extensions/extension_manager.h"
#include "tools/routing_table.h"

namespace {

using vexa::ExtensionManager;
using vexa::json;
using namespace vexa::tools;

// Every handler key answers who it is; nested calls run the dispatcher again,
// as the router's call frame does, and are logged on the way.
class Dispatcher : public ::testing::Test {
 protected:
  // Redirect targets get no handler of their own: their key is a tool name, which comes back
  // through the nested call and meets a handler there. Routes without actions simply add nothing
  // in the inner loop.
  Dispatcher() {
    // The key is captured by value, because the handlers live on in the registry after the
    // constructor's loop variables are gone.
    auto answer = [](std::string key) {
      return [key](const Call& call) {
        return json{{"handled_by", key}, {"name", call.name}, {"args", call.arguments}};
      };
    };
    for (const auto& route : routingTable()) {
      if (route.kind == Route::Kind::call)
        handlers_.add(route.target.key, answer(route.target.key));
      for (const auto& action : route.actions)
        if (action.target.kind == Target::Kind::handler)
          handlers_.add(action.target.key, answer(action.target.key));
    }
    handlers_.add(fallbackTarget().key, answer(fallbackTarget().key));
    // Logs the name before dispatching, so the log holds the nested calls in the order they were
    // made, outermost first.
    router_.callTool = [this](const std::string& name, const json& args) {
      nested_.push_back(name);
      return dispatch(name, args, router_, handlers_);
    };
  }

  json call(const std::string& name, const json& args) {
    // Cleared first, so the log describes this call alone.
    nested_.clear();
    return dispatch(name, args, router_, handlers_);
  }

  // The order of these members matters: the registry takes the address of extensions_ and the
  // context is built from session_, so both must be declared earlier. router_ starts without a
  // callTool, and the constructor fills it in.
  ExtensionManager extensions_;
  HandlerRegistry handlers_{&extensions_};
  RouterSession session_;
  DispatchContext router_{nullptr, session_};
  std::vector<std::string> nested_;
};

// The routing order: each public tool with its actions, then the internal
// names, each with where it must end up. "a>b" means a nested call of a that
// is handled by b.
struct RouteCase {
  const char* tool;
  const char* action;  // nullptr for a tool without actions
  const char* via;     // nested calls on the way, joined by ">"; "" for none
  // The handler key at the end of the way. For a redirect it is the key that the nested call
  // reaches, not that of the tool first called.
  const char* handledBy;
};

// The order of the rows is part of the test, so a new route or action needs its row at the
// matching place. {"system", "type", "type_text", "type_text"} says that system makes one nested
// call, to type_text, whose handler answers. "screenshot" reaches the "view" handler without a
// nested call, as a second name for it.
const RouteCase kRoutes[] = {
    {"session", "start", "", "session.start"},
    {"session", "end", "", "session.end"},
    {"session", "info", "", "session.info"},
    {"session", "list_apps", "list_apps", "list_apps"},
    {"session", "activate", "", "session.activate"},
    {"system", "type", "type_text", "type_text"},
    {"system", "key", "press_key", "press_key"},
    {"system", "click", "click_at", "click_at"},
    {"system", "move", "mouse_move", "mouse_move"},
    {"system", "drag", "drag", "drag"},
    {"system", "find", "", "system.find"},
    {"system", "scroll", "scroll", "scroll"},
    {"system", "menu_list", "list_menus", "list_menus"},
    {"system", "menu_click", "menu_click", "menu_click"},
    {"system", "clipboard_get", "get_clipboard", "get_clipboard"},
    {"system", "clipboard_set", "set_clipboard", "set_clipboard"},
    {"system", "clipboard_paste", "", "system.clipboard_paste"},
    {"window", "get", "get_windows", "get_windows"},
    {"window", "set", "set_window_frame", "set_window_frame"},
    {"calendar", "list_calendars", "", "calendar.list_calendars"},
    {"calendar", "list_events", "", "calendar.list_events"},
    {"calendar", "find_free_slots", "", "calendar.find_free_slots"},
    {"calendar", "auth_status", "", "calendar.auth_status"},
    {"reminders", "list_lists", "", "reminders.list_lists"},
    {"reminders", "list_reminders", "", "reminders.list_reminders"},
    {"reminders", "create_reminder", "", "reminders.create_reminder"},
    {"reminders", "update_reminder", "", "reminders.update_reminder"},
    {"reminders", "delete_reminder", "", "reminders.delete_reminder"},
    {"reminders", "auth_status", "", "reminders.auth_status"},
    {"research", "save", "", "research.save"},
    {"research", "search", "", "research.search"},
    {"research", "list", "", "research.list"},
    {"research", "delete", "", "research.delete"},
    {"search_available_tools", nullptr, "", "search_available_tools"},
    {"code", "index", "", "code.index"},
    {"code", "search", "", "code.search"},
    {"code", "status", "", "code.status"},
    {"web", nullptr, "", "web"},
    {"recording", "start", "", "recording.start"},
    {"recording", "stop", "", "recording.stop"},
    {"recording", "start_demo", "", "recording.start_demo"},
    {"recording", "end_demo", "", "recording.end_demo"},
    {"recording", "suggest_narrative", "", "recording.suggest_narrative"},
    {"recording", "set_narrative", "", "recording.set_narrative"},
    {"recording", "stitch_demo", "", "recording.stitch_demo"},
    {"recording", "stitch_status", "", "recording.stitch_status"},
    {"recording", "permission_status", "", "recording.permission_status"},
    {"recording", "presets", "", "recording.presets"},
    {"recording", "render", "", "recording.render"},
    {"recording", "narrate_video", "", "recording.narrate_video"},
    {"recording", "transcribe", "", "recording.transcribe"},
    {"recording", "revoice", "", "recording.revoice"},
    {"recording", "suggest_cuts", "", "recording.suggest_cuts"},
    {"recording", "read", "", "recording.read"},
    {"tts", "configure", "configure_tts", "configure_tts"},
    {"tts", "speak", "speak", "speak"},
    {"tts", "prefetch", "prefetch_audio", "prefetch_audio"},
    {"quick_commands", "search", "", "quick_commands.search"},
    {"quick_commands", "run", "", "quick_commands.run"},
    {"quick_commands", "apps", "", "quick_commands.apps"},
    {"quick_commands", "list", "", "quick_commands.list"},
    {"quick_commands", "refresh", "", "quick_commands.refresh"},
    {"quick_commands", "save", "", "quick_commands.save"},
    {"quick_commands", "delete", "", "quick_commands.delete"},
    {"execute", nullptr, "", "execute"},
    {"session_start", nullptr, "", "session_start"},
    {"session_end", nullptr, "", "session_end"},
    {"get_page_info", nullptr, "", "get_page_info"},
    {"list_apps", nullptr, "", "list_apps"},
    {"view", nullptr, "", "view"},
    {"screenshot", nullptr, "", "view"},
    {"describe_screen", nullptr, "", "describe_screen"},
    {"type_text", nullptr, "", "type_text"},
    {"press_key", nullptr, "", "press_key"},
    {"click_at", nullptr, "", "click_at"},
    {"mouse_move", nullptr, "", "mouse_move"},
    {"scroll", nullptr, "", "scroll"},
    {"drag", nullptr, "", "drag"},
    {"get_clipboard", nullptr, "", "get_clipboard"},
    {"set_clipboard", nullptr, "", "set_clipboard"},
    {"list_menus", nullptr, "", "list_menus"},
    {"menu_click", nullptr, "", "menu_click"},
    {"menu_hover", nullptr, "", "menu_hover"},
    {"get_windows", nullptr, "", "get_windows"},
    {"set_window_frame", nullptr, "", "set_window_frame"},
    {"activate_app", nullptr, "", "activate_app"},
    {"start_recording", nullptr, "", "start_recording"},
    {"stop_recording", nullptr, "", "stop_recording"},
    {"configure_tts", nullptr, "", "configure_tts"},
    {"speak", nullptr, "", "speak"},
    {"prefetch_audio", nullptr, "", "prefetch_audio"},
    {"dry_run", nullptr, "", "dry_run"},
    {"inject_webmcp", nullptr, "", "inject_webmcp"},
    {"web_scan", nullptr, "", "web_scan"},
    {"web_action", nullptr, "", "web_action"},
    {"web_navigate", nullptr, "", "web_navigate"},
    {"web_content", nullptr, "", "web_content"},
    {"web_execute_js", nullptr, "", "web_execute_js"},
    {"fill_form", nullptr, "", "fill_form"},
    {"list_shortcuts", nullptr, "", "list_shortcuts"},
    {"run_shortcut", nullptr, "", "run_shortcut"},
    {"create_shortcut", nullptr, "", "create_shortcut"},
};

// {"system", "menu_click"} becomes "system>menu_click", and an empty log becomes "", which is the
// table's mark for a direct route.
std::string joinedNested(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ">") + name;
  return out;
}

TEST_F(Dispatcher, EveryNameAndActionReachesItsHandler) {
  for (const auto& c : kRoutes) {
    // The extra "x" is unknown to the routing and is there to show that arguments pass through
    // untouched.
    json args{{"x", 1}};
    if (c.action) args["action"] = c.action;
    json result = call(c.tool, args);
    std::string label = std::string(c.tool) + " " + (c.action ? c.action : "");
    // An error answer has no "handled_by", so the default "" makes the comparison fail, and the
    // dump then shows the error text.
    EXPECT_EQ(result.value("handled_by", ""), c.handledBy) << label << ": " << result.dump();
    EXPECT_EQ(joinedNested(nested_), c.via) << label;
    // Handlers and redirects receive the caller's arguments unchanged.
    EXPECT_EQ(result["args"], args) << label;
  }
}

// Compares the routing table with kRoutes as flat lists, with "session.start" for an action and
// plain "web" for a tool without one.
TEST_F(Dispatcher, TableTestsNamesAndActionsInOrder) {
  std::vector<std::string> expected, actual;
  for (const auto& c : kRoutes)
    expected.push_back(std::string(c.tool) + (c.action ? std::string(".") + c.action : ""));
  for (const auto& route : routingTable()) {
    // Rewrite routes are left out because they have no rows in kRoutes; they have a test of their
    // own.
    if (route.kind == Route::Kind::rewrite) continue;
    // Names are the outer loop, so a route with two names gives all actions under the first name
    // and then all under the second.
    for (const auto& name : route.names) {
      if (route.kind == Route::Kind::call) actual.push_back(name);
      for (const auto& action : route.actions) actual.push_back(name + "." + action.action);
    }
  }
  // "input" shares the "system" row: it is checked below, not in the table.
  std::erase_if(actual, [](const std::string& n) { return n.starts_with("input."); });
  // Comparing whole vectors makes a missing, an additional or a swapped entry fail, not just a
  // wrong one.
  EXPECT_EQ(actual, expected);
}

TEST_F(Dispatcher, UnknownActionMessages) {
  struct Case {
    const char* tool;
    json action;  // null: no "action" key
    const char* message;
  };
  // Wordings differ by tool, and so does the treatment of a number: session quotes 5 as '5' where
  // research shows an empty action. "Start" fails because case matters. "input" is reported as
  // "system", whose row it shares. menu with "hover" is first rewritten to system with
  // "menu_hover", so the message comes from system and quotes the rewritten action; clipboard
  // without an action becomes "clipboard_" in the same way.
  const Case cases[] = {
      {"session", "bogus", "session: unknown action 'bogus'"},
      {"session", 5, "session: unknown action '5'"},
      {"session", nullptr, "session: unknown action ''"},
      {"session", "Start", "session: unknown action 'Start'"},
      {"system", "hover", "system: unknown action 'hover'"},
      {"input", 7, "system: unknown action '7'"},
      {"window", "resize", "window: unknown action 'resize'. Use 'get' or 'set'."},
      {"research", "find", "research: unknown action 'find'. Use save, search, list, or delete."},
      {"research", 5, "research: unknown action ''. Use save, search, list, or delete."},
      {"code", "query", "code: unknown action 'query' \u2014 use 'index', 'search', or 'status'"},
      {"recording", "pause", "recording: unknown action 'pause'"},
      {"tts", nullptr, "tts: unknown action ''"},
      {"tts", "say", "tts: unknown action 'say'"},
      {"quick_commands", "go",
       "quick_commands: unknown action 'go'. Use search, run, save, delete, apps, list, or "
       "refresh."},
      {"calendar", 5, "unknown calendar action: "},
      {"calendar", "list_reminders", "unknown calendar action: list_reminders"},
      {"reminders", "list_events", "unknown reminders action: list_events"},
      {"reminders", nullptr, "unknown reminders action: "},
      {"menu", "hover", "system: unknown action 'menu_hover'"},
      {"clipboard", nullptr, "system: unknown action 'clipboard_'"},
  };
  for (const auto& c : cases) {
    json args = json::object();
    // A null in the table means that the key is left out altogether, not sent as null.
    if (!c.action.is_null()) args["action"] = c.action;
    // The parentheses around the expected object protect it from the macro, which would otherwise
    // split its arguments at the comma inside the braces.
    EXPECT_EQ(call(c.tool, args), (json{{"error", c.message}})) << c.tool << " " << c.action;
  }
}

TEST_F(Dispatcher, ClipboardAndMenuRewriteIntoSystem) {
  json args{{"action", "paste"}, {"text", "hi"}};
  json result = call("clipboard", args);
  EXPECT_EQ(result["handled_by"], "system.clipboard_paste");
  // The rewrite replaces the action alone; "text" reaches the handler as it was sent.
  EXPECT_EQ(result["args"], (json{{"action", "clipboard_paste"}, {"text", "hi"}}));
  // One nested call, since system handles "clipboard_paste" itself. The menu case below needs two:
  // the rewrite into system, then the redirect from "menu_click" to the tool of that name.
  EXPECT_EQ(nested_, (std::vector<std::string>{"system"}));

  result = call("menu", {{"action", "click"}, {"path", "File>Save"}});
  EXPECT_EQ(result["handled_by"], "menu_click");
  EXPECT_EQ(nested_, (std::vector<std::string>{"system", "menu_click"}));
}

TEST_F(Dispatcher, OtherNamesReachTheExecutorWithTheirName) {
  // Names are matched exactly: another case, a space before or after, and the empty string all
  // miss the table. "ext.none.tool" belongs to no registered extension, so the offer is declined
  // and it ends here as well.
  for (const char* name : {"click_save", "Session", " session", "session ", "ext.none.tool", ""}) {
    json result = call(name, {{"value", "v"}});
    EXPECT_EQ(result["handled_by"], "dynamic_tool_executor") << name;
    // The executor serves many names with one handler, so it needs the original name in the call.
    EXPECT_EQ(result["name"], name);
  }
}

TEST_F(Dispatcher, ExtensionsAreOfferedTheCallFirst) {
  std::vector<std::string> extensionCalls;
  // "demo" has a working client with a single tool, while "dead" lists a tool but has a null
  // client.
  extensions_.setExtensions({
      {"demo",
       "Demo.",
       {{"echo", "Echoes"}},
       [&](const std::string& tool, const json& args) {
         // The client receives the bare tool name, "echo", without the "ext.demo." in front.
         extensionCalls.push_back(tool);
         return json{{"echoed", args}};
       }},
      {"dead", "Gone.", {{"ping", "Pings"}}, nullptr},
  });
  EXPECT_EQ(call("ext.demo.echo", {{"a", 1}}), (json{{"echoed", {{"a", 1}}}}));
  // A listed tool without a client is answered with an error and does not fall through to the
  // executor.
  EXPECT_EQ(call("ext.dead.ping", json::object()),
            (json{{"error", "extension 'dead' is not available"}}));
  // An extension that is known but does not list the tool declines the call, which then goes on to
  // the fallback.
  EXPECT_EQ(call("ext.demo.other", json::object())["handled_by"], "dynamic_tool_executor");
  EXPECT_EQ(call("session", {{"action", "end"}})["handled_by"], "session.end");
  // Shows that neither the unlisted tool nor the built-in session call got as far as the client.
  EXPECT_EQ(extensionCalls, (std::vector<std::string>{"echo"}));
}

TEST_F(Dispatcher, FailingExtensionClientBecomesAnErrorResult) {
  // The client throws inside the extension offer, so this passes only while that offer lies within
  // the dispatcher's try block.
  extensions_.setExtensions({{"flaky", "Flaky.", {{"go", "Goes"}}, [](const std::string&, const json&) -> json {
                                throw std::runtime_error("pipe closed");
                              }}});
  EXPECT_EQ(call("ext.flaky.go", json::object()),
            (json{{"error", "ext.flaky.go failed: pipe closed"}}));
}

TEST_F(Dispatcher, ArgumentsThatAreNoObjectCountAsEmpty) {
  // The array is replaced by an empty object, so there is no action to read and the message quotes
  // an empty one.
  json result = call("session", json::array({1, 2}));
  EXPECT_EQ(result, (json{{"error", "session: unknown action ''"}}));
  // The handler sees an empty object, not the null that was sent.
  EXPECT_EQ(call("web", nullptr)["args"], json::object());
}

TEST(DispatcherWithoutHandlers, AnswersWhatIsNotBuiltYet) {
  // A registry with neither handlers nor extensions, so the lookups find nothing and the target's
  // description becomes the error.
  HandlerRegistry none;
  RouterSession session;
  // The lambda refers to the very context it is stored in. That works because it runs only after
  // router has been built. It is needed for system's "type", which redirects to type_text; the
  // expected error therefore names type_text and not system.
  DispatchContext router{
      [&](const std::string& name, const json& args) { return dispatch(name, args, router, none); }, session};
  struct Case {
    const char* tool;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"session",
       {{"action", "start"}},
       "session start (attaching to an app or site) is not built yet"},
      {"system", {{"action", "type"}}, "type_text (typing text) is not built yet"},
      {"web", {{"action", "scan"}}, "web (the web router and browser automation) is not built yet"},
      {"click_save", json::object(),
       "the dynamic tool executor (running tools found by tool search) is not built yet"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dispatch(c.tool, c.args, router, none), (json{{"error", c.error}})) << c.tool;
}

TEST(DispatcherWithoutHandlers, HandlerFailuresBecomeErrorResults) {
  HandlerRegistry handlers;
  // One handler throws and the other returns null, which are two different ways to fail: the first
  // is caught as an exception, the second is noticed because the result is no object.
  handlers.add("web", [](const Call&) -> json { throw std::runtime_error("socket closed"); });
  handlers.add("execute", [](const Call&) -> json { return nullptr; });
  RouterSession session;
  // No callTool is needed, since web and execute go straight to their handlers without a nested
  // call.
  DispatchContext router{nullptr, session};
  EXPECT_EQ(dispatch("web", json::object(), router, handlers),
            (json{{"error", "web failed: socket closed"}}));
  EXPECT_EQ(dispatch("execute", json::object(), router, handlers),
            (json{{"error", "execute: handler returned no result"}}));
}

}  // namespace
