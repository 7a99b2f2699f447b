/*
 * Starts and ends sessions and answers their page information. A start turns hints into one
 * target, attaches through the nested session_start call or the web router, then begins a demo
 * segment and adds notes and a next step to the result. An end stops the segment, detaches,
 * finishes the segment, stores the note and only then clears the state. Intent, tool filter, tips
 * and response filter live on between calls, which is why the order of steps at both ends matters.
 */
#include <variant>

#include "tools/tool_groups.h"

#include "assist/note_embedding_engine.h"
#include "ax/session_manager.h"
#include "base/error_result.h"
#include "base/url.h"
#include "filter/response_filter.h"
#include "stores/note_store.h"
#include "tools/arguments.h"
#include "tools/demo_segments.h"
#include "tools/handler_families.h"
#include "tools/narrative_actions.h"
#include "tools/next_step_hint.h"
#include "tools/session_readers.h"
#include "web/browser_target_resolver.h"
#include "web/screenshot_capture.h"
#include "web/web_router.h"

namespace vexa::tools {
namespace {

using base::error;

// Makes a list for reading inside an error text, not for parsing: quotes and backslashes are
// escaped, other characters go through as they are. The items Slack and a"b give ["Slack",
// "a\"b"].
std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "\"";
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"";
  }
  return out + "]";
}

// Chrome named as an application is the web router's automation Chrome,
// whoever names it; the accessibility service still answers first, as it
// does for every native start.
json sessionStartInternal(const Call& call, const ToolServices& s) {
  auto& a = call.arguments;
  auto appName = textArgument(a, "app_name");
  auto bundleId = textArgument(a, "bundle_id");
  if (SessionManager::isChromeTarget(appName, bundleId)) {
    if (auto refused = SessionManager::accessibilityRefusal()) return *refused;
    // Passes nothing but the browser on, so "activate" and the takeover flag have no effect for
    // Chrome.
    return s.web.startSession({{"browser", "chrome"}});
  }
  bool activate = boolArgument(a, "activate").value_or(true);
  bool takeover = boolArgument(a, "confirm_chrome_takeover").value_or(false);
  return s.sessions.startSession(appName, bundleId, activate, takeover);
}

json sessionStart(const Call& call, const ToolServices& s) {
  auto& a = call.arguments;
  std::string intent = textOrEmpty(a, "intent");
  // An empty intent leaves the one already stored in the router session untouched.
  if (!intent.empty()) call.router.session.setSessionIntent(intent);

  std::vector<std::string> hints = textElements(a, "apps");
  // textElements keeps texts alone, so a smaller count reveals other entries: ["Safari", 3] gives
  // 1 against 2. The contains test has to come first, because operator[] needs an existing key on
  // a const json and would insert one on a mutable json.
  bool mixedList = a.contains("apps") && a["apps"].is_array() && hints.size() != a["apps"].size();
  // Also reached when "apps" is present but holds no text. The bundle id is then preferred to the
  // name, and just one hint results.
  if (hints.empty()) {
    if (auto id = textArgument(a, "bundle_id"); id && !id->empty())
      hints = {*id};
    else if (auto name = textArgument(a, "app_name"); name && !name->empty())
      hints = {*name};
  }
  if (hints.empty())
    return error(
        "session start requires 'apps' (non-empty array). Examples: ['chrome:shop.example.com'], "
        "['chrome:shop.example.com/s?k=sg+shoes'], ['org.gnome.TextEditor'], ['Slack']. "
        "Entries are tried in order; first match wins.");

  auto resolved = BrowserTargetResolver::resolveFirst(hints, s.web);
  if (!resolved)
    return error("session start: none of apps=" + quotedList(hints) +
                 " could be resolved. For web entries pass chrome:<host>. For native, pass a "
                 "desktop-entry id or an installed app name.");
  auto& [target, matchedHint] = *resolved;
  bool resetProfile = boolArgument(a, "reset_profile").value_or(false);
  // Points into resolved, and is null for a browser target. It is read again near the end to
  // decide about tips, so resolved must stay alive and unchanged until then.
  auto native = std::get_if<ResolvedTarget::NativeApp>(&target.value);

  json result;
  if (native) {
    json arguments = json::object();
    if (native->bundleId) arguments["bundle_id"] = *native->bundleId;
    if (native->appName) arguments["app_name"] = *native->appName;
    // Copied only when given, so that the default in sessionStartInternal applies otherwise.
    if (a.contains("activate")) arguments["activate"] = a["activate"];
    if (auto takeover = boolArgument(a, "confirm_chrome_takeover")) arguments["confirm_chrome_takeover"] = *takeover;
    // Without an intent the filter gets no query at all, rather than an empty one.
    std::optional<std::string> query;
    if (!intent.empty()) query = intent;
    result = s.filter.filterScanResponse(call.router.callTool("session_start", arguments), query);
  } else {
    json web = {{"intent", intent}};
    if (auto* tab = std::get_if<ResolvedTarget::ChromeTab>(&target.value)) {
      web.update({{"browser", "chrome"}, {"target_id", tab->targetId}, {"url", tab->url}});
    } else if (auto* page = std::get_if<ResolvedTarget::ChromeNew>(&target.value)) {
      web.update({{"browser", "chrome"}, {"url", page->url}});
    } else if (auto* safari = std::get_if<ResolvedTarget::Safari>(&target.value)) {
      web["browser"] = "safari";
      if (safari->url) web["url"] = *safari->url;
    }
    // The profile reset is passed on for Chrome only; a Safari start does not receive it.
    if (resetProfile && web["browser"] == "chrome") web["reset_profile"] = true;
    result = s.web.startSession(web);
  }
  // The steps below set fields by key, which throws on a json text or array, so any other kind of
  // answer is replaced by an empty object.
  if (!result.is_object()) result = json::object();

  // Tells the caller which hint won whenever that is not obvious. With ["Foo", "Notes"] and a
  // match on Notes, "resolved_from" is Notes; a match on the first entry adds nothing. A hint
  // taken from bundle_id or app_name is reported, and a mixed list is not.
  bool bare = a.contains("apps") && a["apps"].is_array() && !a["apps"].empty() && !mixedList;
  bool fromApps = bare && a["apps"][0].is_string() && a["apps"][0].get<std::string>() == matchedHint;
  if (!mixedList && !fromApps) result["resolved_from"] = matchedHint;

  auto surfaces = s.sessions.activeSurfaces();
  if (surfaces.size() >= 2) result["active_surfaces"] = surfaces;

  // A failed start lifts the tool filter. A successful one replaces it if the intent yields a
  // filter, and otherwise leaves it as it was.
  if (result.contains("error"))
    call.router.session.setActiveToolFilter(std::nullopt);
  else if (auto filter = s.toolGroups.filterForSession(intent))
    call.router.session.setActiveToolFilter(*filter);

  // Sees the result after any error has been set and before notes and the next step are added;
  // failed starts reach it too.
  beginDemoSegment(result, matchedHint, demoSegmentServices(s, call.router.callTool));

  if (native) {
    // The key under which tips are looked up: what the start reported comes first, and the
    // caller's own arguments serve only if it named neither id nor app. A result of {"app":
    // "Notes"} gives Notes.
    std::string tipKey = result.value("bundle_id", "");
    if (tipKey.empty()) tipKey = result.value("app", "");
    if (tipKey.empty()) tipKey = textOrEmpty(a, "bundle_id");
    if (tipKey.empty()) tipKey = textOrEmpty(a, "app_name");
    auto& notes = s.tips;
    if (!tipKey.empty()) notes.loadTips(tipKey);
    // Tips are ranked against an intent; without one the saved notes are attached instead. Both
    // come after loadTips.
    if (intent.empty())
      notes.attachSavedNotes(result, a);
    else
      notes.attachRelevantTips(result, "session_start", a);
  }
  // A next step already in the result is kept, and an error gets none.
  if (!result.contains("error") && !result.contains("next_step"))
    if (auto next = suggestedToolsHint(result)) result["next_step"] = *next;
  return result;
}

// The site of the web session, whose notes a start on that site shows; a web
// session attaches no application to keep its note under.
std::optional<std::string> webSessionSite(SessionManager& sessions) {
  if (!sessions.chromeSessionActiveSnapshot()) return std::nullopt;
  auto page = url::parse(sessions.browsers().chromePageUrl());
  // A blank page has no host, so it yields no site to keep a note under.
  if (!page || !page->host || page->host->empty()) return std::nullopt;
  return page->host;
}

json sessionEnd(const Call& call, const ToolServices& s) {
  auto& a = call.arguments;
  auto note = textArgument(a, "note");
  // Checked before anything is stopped, so a refused end leaves the session and its demo segment
  // running.
  if (!note || note->empty())
    return error(
        "session end requires 'note' — write a COMPILED PLAYBOOK for future runs on this site. Structure:\n\n"
        "## Task\n<one line; generalize variables: \"add $PRODUCT\" not \"add SG cricket shoes\">\n\n"
        "## Steps\n1. <tool(action, key_args)> → <result>\n2. ...\n\n"
        "## Friction\n- step N: <what failed> → <what worked>\n\n"
        "## Quirks\n- <site-specific transport/framework detail>\n\n"
        "This note surfaces as `hints` on the next `web.scan` AND as `notes` on the next `session.start` for this "
        "site, so future agents can follow the steps instead of re-deriving them.");
  // Both lookups read the live session, so they must stay ahead of the session_end call, which
  // detaches it.
  auto target = sessionEndTarget(a, s.sessions.targetAppSnapshot());
  // The site serves the note alone; finishDemoSegment below gets the plain target, which stays
  // empty for a web session.
  auto noteOwner = target ? target : webSessionSite(s.sessions);
  auto demo = demoSegmentServices(s, call.router.callTool);
  // Stopping comes before the detach and finishing after it; stopped carries the segment's folder
  // and length across.
  auto stopped = stopDemoSegment(demo);
  // A narrative that cannot be saved never fails the end; it is reported.
  auto narrative = sessionNarrative(a, stopped.segmentDir, stopped.durationSeconds());
  json result = call.router.callTool("session_end", a);
  finishDemoSegment(stopped, target, demo);
  if (narrative) narrative->addTo(result);
  // The note is stored even if session_end answered with an error, and is not stored when no owner
  // was found.
  if (noteOwner) s.notes.saveNote(*noteOwner, *note);
  // Cleared after the note has been saved and the narrative added, so that the next session does
  // not inherit this one's tips, router state or filter state.
  s.tips.clearTips();
  call.router.session.resetSession();
  s.filter.resetSession();
  return result;
}

// The attached application's page information, ranked against the call's intent.
json filteredPageInfo(const Call& call, const ResponseFilter::Filter& filter) {
  return filter.filterScanResponse(call.router.callTool("get_page_info", call.arguments),
                                   textArgument(call.arguments, "intent"));
}

}  // namespace

void registerSessionHandlers(HandlerRegistry& registry, const ToolServices& services) {
  // The handlers run long after this function has returned, so whatever they capture by reference
  // must live as long as the registry.
  registry.add("session.start", [s = services](const Call& call) { return sessionStart(call, s); });
  registry.add("session.end", [s = services](const Call& call) { return sessionEnd(call, s); });
  registry.add("session.info", [&sessions = services.sessions, &filter = services.filter](const Call& call) {
    // A group is listed from the scan already held, without asking for page information again.
    if (auto group = textArgument(call.arguments, "group"))
      return filter.listGroup(sessions.currentScanInfo(), *group);
    return filteredPageInfo(call, filter);
  });
  registry.add("session.activate", [&filter = services.filter, &tips = services.tips](const Call& call) {
    // Has to come first, so that the page information is read after the switch. Its own answer is
    // dropped.
    call.router.callTool("activate_app", call.arguments);
    json result = filteredPageInfo(call, filter);
    tips.attachSavedNotes(result, call.arguments);
    return result;
  });
  registry.add("session_start", [s = services](const Call& call) { return sessionStartInternal(call, s); });
  auto& sessions = services.sessions;
  registry.add("session_end", [&sessions](const Call& call) {
    return sessions.endSession(textArgument(call.arguments, "save_as"), textArgument(call.arguments, "target"));
  });
  registry.add("get_page_info", [&sessions](const Call&) { return sessions.getPageInfo(); });
  registry.add("list_apps", [&sessions](const Call&) { return json{{"apps", sessions.listApps()}}; });
  registry.add("view", [&screenshots = services.screenshots](const Call&) { return screenshots.capture(); });
}

}  // namespace vexa::tools
