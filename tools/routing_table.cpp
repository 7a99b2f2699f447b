// The routing table. Rows are tested in order and the first whose names hold
// the tool name handles the call; a public tool then tests its actions in
// order. A target is either a nested call of an internal tool name or a
// handler key ("<tool>.<action>" for an action, the name itself otherwise).
//
// To build a route's handler, write it in a file of its family (session_tool.cpp,
// calendar_tool.cpp, ...), register it under the key named here from that
// family's register function, and call that function from builtInHandlers()
// in handlers.cpp. Until then the route answers that it is not built yet.
#include "tools/routing_table.h"

#include <algorithm>

namespace vexa::tools {
namespace {

// Builds the target of a registered handler together with the text that names it while it is not
// built. The dots turn into spaces in a copy, so the key stays intact: "session.start" is shown as
// "session start (attaching to an app or site)".
Target handler(std::string key, std::string does) {
  std::string shown = key;
  std::replace(shown.begin(), shown.end(), '.', ' ');
  return {Target::Kind::handler, std::move(key), shown + " (" + does + ")"};
}

// The capability stays empty because the nested call ends at the named tool's own row, which
// carries its own text.
Target redirect(std::string internalName) {
  return {Target::Kind::redirect, std::move(internalName), ""};
}

// Each action of a tool to its own handler "<tool>.<action>".
std::vector<ActionRoute> handledActions(const std::string& tool,
                                        std::initializer_list<const char*> actions,
                                        const std::string& does) {
  // Makes one route per action in the given order, all with the same description. For "research"
  // and "save" the key is "research.save", which has to equal the key used in
  // registerResearchHandlers.
  std::vector<ActionRoute> routes;
  for (const char* action : actions) routes.push_back({action, handler(tool + "." + action, does)});
  return routes;
}

// Joins action lists so that one tool can describe groups of its actions differently: in the
// recording row, stitch_demo says "demo stitching" and render says "video rendering".
template <class... Lists>
std::vector<ActionRoute> joined(Lists... lists) {
  // The fold below runs over the comma operator, so the lists are appended from left to right and
  // the actions keep the order in which they are tested.
  std::vector<ActionRoute> all;
  (all.insert(all.end(), lists.begin(), lists.end()), ...);
  return all;
}

// Makes the row of a public tool that has actions. This function, call and rewrite fill Route by
// position, so a change in the order of its fields has to be repeated in all three. The target and
// the rewrite fields stay blank, as they belong to the other kinds.
Route tool(std::vector<std::string> names, std::vector<ActionRoute> actions,
           UnknownAction unknown) {
  return {
      Route::Kind::actions, std::move(names), std::move(actions), std::move(unknown), {}, "", ""};
}

// One target takes the call whatever its action, so there is no action list and no text for an
// unknown action.
Route call(std::vector<std::string> names, Target target) {
  return {Route::Kind::call, std::move(names), {}, {}, std::move(target), "", ""};
}

// The tool name doubles as the handler key, without a dot, so a redirect to "type_text" ends at
// the handler registered as "type_text".
Route internal(const std::string& name, const std::string& does) {
  return call({name}, handler(name, does));
}

// Such a row has no actions of its own: clipboard with "get" becomes system with "clipboard_get",
// so the system row decides which actions are known and words the refusal.
Route rewrite(std::string name, std::string tool, std::string prefix) {
  return {Route::Kind::rewrite, {std::move(name)}, {}, {}, {}, std::move(tool), std::move(prefix)};
}

// Lists the public tools first and the internal names after them. One call may pass through
// several rows: clipboard "get" is rewritten to system "clipboard_get", which redirects to
// get_clipboard, whose internal row names the handler "get_clipboard". Each redirect key used here
// has such a row; a key without one would match no route and count as a name for the fallback
// target.
std::vector<Route> buildTable() {
  // No name stands in two rows, so their order decides nothing at present; if a name were
  // repeated, the earlier row would take it. The two texts after an action list wrap the unknown
  // action: for window and "x" they give "window: unknown action 'x'. Use 'get' or 'set'." Where
  // such a text lists the actions, it has to change along with them.
  return {
      tool({"session"},
           {
               {"start", handler("session.start", "attaching to an app or site")},
               {"end", handler("session.end", "closing a session and storing its note")},
               {"info", handler("session.info", "page info and tool groups")},
               {"list_apps", redirect("list_apps")},
               {"activate", handler("session.activate", "bringing the attached app forward")},
           },
           {"session: unknown action '", "'", true}),
      tool({"system", "input"},
           {
               {"type", redirect("type_text")},
               {"key", redirect("press_key")},
               {"click", redirect("click_at")},
               {"move", redirect("mouse_move")},
               {"drag", redirect("drag")},
               {"find", handler("system.find", "finding text on screen")},
               {"scroll", redirect("scroll")},
               {"menu_list", redirect("list_menus")},
               {"menu_click", redirect("menu_click")},
               {"clipboard_get", redirect("get_clipboard")},
               {"clipboard_set", redirect("set_clipboard")},
               {"clipboard_paste",
                handler("system.clipboard_paste", "pasting into the frontmost app")},
           },
           {"system: unknown action '", "'", true}),
      tool({"window"},
           {
               {"get", redirect("get_windows")},
               {"set", redirect("set_window_frame")},
           },
           {"window: unknown action '", "'. Use 'get' or 'set'.", true}),
      rewrite("clipboard", "system", "clipboard_"),
      rewrite("menu", "system", "menu_"),
      tool({"calendar"},
           handledActions("calendar",
                          {"list_calendars", "list_events", "find_free_slots", "auth_status"},
                          "calendars"),
           {"unknown calendar action: ", "", false}),
      tool({"reminders"},
           handledActions("reminders",
                          {"list_lists", "list_reminders", "create_reminder", "update_reminder",
                           "delete_reminder", "auth_status"},
                          "reminders"),
           {"unknown reminders action: ", "", false}),
      tool({"research"},
           handledActions("research", {"save", "search", "list", "delete"}, "the research cache"),
           {"research: unknown action '", "'. Use save, search, list, or delete.", false}),
      call({"search_available_tools"}, handler("search_available_tools", "tool search")),
      tool({"code"}, handledActions("code", {"index", "search", "status"}, "the code index"),
           {"code: unknown action '", "' \u2014 use 'index', 'search', or 'status'", true}),
      call({"web"}, handler("web", "the web router and browser automation")),
      tool({"recording"},
           joined(handledActions("recording", {"start", "stop", "start_demo", "end_demo"},
                                 "screen recording and demo bags"),
                  handledActions("recording", {"suggest_narrative", "set_narrative"},
                                 "narrative drafting"),
                  handledActions("recording", {"stitch_demo"}, "demo stitching"),
                  handledActions("recording", {"stitch_status"}, "stitch jobs"),
                  handledActions("recording", {"permission_status", "presets", "render"},
                                 "video rendering"),
                  handledActions("recording", {"narrate_video"}, "video narration"),
                  handledActions("recording", {"transcribe", "revoice", "suggest_cuts", "read"},
                                 "video transcription and frame reading")),
           {"recording: unknown action '", "'", true}),
      tool({"tts"},
           {
               {"configure", redirect("configure_tts")},
               {"speak", redirect("speak")},
               {"prefetch", redirect("prefetch_audio")},
           },
           {"tts: unknown action '", "'", true}),
      tool({"quick_commands"},
           handledActions("quick_commands",
                          {"search", "run", "apps", "list", "refresh", "save", "delete"},
                          "App Intents and script commands"),
           {"quick_commands: unknown action '",
            "'. Use search, run, save, delete, apps, list, or refresh.", true}),
      call({"execute"}, handler("execute", "running discovered tools")),

      internal("session_start", "attaching to a native app"),
      internal("session_end", "ending a session"),
      internal("get_page_info", "page info of the attached app"),
      internal("list_apps", "listing running apps"),
      call({"view", "screenshot"}, handler("view", "screenshots")),
      internal("describe_screen", "describing the screen"),
      internal("type_text", "typing text"),
      internal("press_key", "key presses"),
      internal("click_at", "mouse clicks"),
      internal("mouse_move", "mouse moves"),
      internal("scroll", "scrolling"),
      internal("drag", "mouse drags"),
      internal("get_clipboard", "reading the clipboard"),
      internal("set_clipboard", "writing the clipboard"),
      internal("list_menus", "listing menus"),
      internal("menu_click", "clicking menu items"),
      internal("menu_hover", "hovering over menu items"),
      internal("get_windows", "listing windows"),
      internal("set_window_frame", "moving and resizing windows"),
      internal("activate_app", "activating apps"),
      internal("start_recording", "screen recording"),
      internal("stop_recording", "screen recording"),
      internal("configure_tts", "speech configuration"),
      internal("speak", "speech"),
      internal("prefetch_audio", "speech prefetching"),
      internal("dry_run", "dry runs"),
      internal("inject_webmcp", "page tool injection"),
      internal("web_scan", "page scans"),
      internal("web_action", "page actions"),
      internal("web_navigate", "page navigation"),
      internal("web_content", "page content"),
      internal("web_execute_js", "page scripts"),
      internal("fill_form", "form filling"),
      internal("list_shortcuts", "Shortcuts"),
      internal("run_shortcut", "Shortcuts"),
      internal("create_shortcut", "Shortcuts"),
  };
}

}  // namespace

const std::vector<Route>& routingTable() {
  // Built on first use and kept until the program ends, so pointers from findRoute stay valid. The
  // language runs this initialization once even when several threads arrive together.
  static const std::vector<Route> table = buildTable();
  return table;
}

const Target& fallbackTarget() {
  // Written out without handler(), whose text would put the key in front of the description.
  static const Target target{Target::Kind::handler, "dynamic_tool_executor",
                             "the dynamic tool executor (running tools found by tool search)"};
  return target;
}

// Scans the rows in table order and compares whole names, case included, so "Session" does not
// match "session". The result points into the static table, so the caller does not own it.
const Route* findRoute(const std::string& name) {
  for (const auto& route : routingTable())
    if (std::find(route.names.begin(), route.names.end(), name) != route.names.end()) return &route;
  return nullptr;
}

}  // namespace vexa::tools
