// Web start and end: pinning the automation Chrome to a tab, the first scan
// of the page, its gate report and the site's notes; and the end, which may
// save a note for the site first.
#include "assist/note_embedding_engine.h"
#include "base/error_result.h"
#include "base/json_fields.h"
#include "base/url.h"
#include "browser/page_scan_calls.h"
#include "browser/tab_control.h"
#include "filter/scan_filter.h"
#include "web/web_router.h"

namespace vexa {
namespace {

using base::error;

// Treats an empty string like a missing key, so startChrome can tell whether target_id or url was
// given by testing the optional alone.
std::optional<std::string> nonEmptyText(const json& arguments, std::string_view key) {
  auto text = base::textField(arguments, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> errorText(const json& result) { return base::textField(result, "error"); }

// Gives an empty string when the URL does not parse or has no host; callers take that as no site
// and skip its notes.
std::string hostOf(const std::string& pageUrl) {
  auto parts = url::parse(pageUrl);
  return parts && parts->host ? *parts->host : "";
}

json errorPageGate(const std::string& pageUrl) {
  return {{"kind", "net_error"},
          {"signal", "chrome_error_page"},
          {"final_url", pageUrl},
          {"hint",
           "Chrome rendered its internal error page. Check the URL, try a different path, or fall back to a search "
           "URL."}};
}

}  // namespace

// Safari is refused before services() is called, so a refused start changes no session state here.
json WebRouter::startSession(const json& arguments) {
  if (chooseBrowser(base::textField(arguments, "browser")) == "safari") return error(std::string(kSafariUnavailable));
  return startChrome(arguments, *services());
}

// Tries three routes in order: pin the given target_id, reuse a live tab that findTarget matches
// to the url, or launch. Each failed pin or launch returns early, before isActive_ is set.
json WebRouter::startChrome(const json& arguments, const WebServices& s) {
  auto targetId = nonEmptyText(arguments, "target_id");
  auto url = nonEmptyText(arguments, "url");
  bool newTab = base::booleanArgument(arguments, "new_tab").value_or(false);
  bool resetProfile = base::booleanArgument(arguments, "reset_profile").value_or(false);
  std::string intent = base::textField(arguments, "intent").value_or("");
  if (!targetId && !url)
    return error(
        "web start: pass `target_id` (call `web { action: \"tabs\" }` to pick one) or `url` to open/pin a tab.");
  if (s.nativeSession) s.nativeSession->markChromeSurface();

  const std::string_view pinning = "pinning a tab of the automation Chrome";
  const std::string_view navigating = "navigation in the automation Chrome";
  auto attach = [&](const std::string& id) { return s.tabs ? s.tabs->attachToTarget(id) : notBuilt(pinning); };
  auto navigate = [&](const std::string& to, bool inNewTab) {
    return s.tabs ? s.tabs->navigate(to, inNewTab) : notBuilt(navigating);
  };
  // Stays null when only target_id is given, since nothing is loaded then; the gate check further
  // down has to allow for that.
  json navigation;
  if (targetId) {
    if (auto failed = errorText(attach(*targetId)))
      return error("web start: cannot pin target_id '" + *targetId + "': " + *failed);
    if (url) navigation = navigate(*url, newTab);
  } else if (auto live = newTab || !s.tabs ? std::nullopt : s.tabs->findTarget(*url)) {
    // Reached only without new_tab, because that flag skips the search and falls through to the
    // launch.
    if (auto failed = errorText(attach(*live)))
      return error("web start: matched live target " + *live + " but pin failed: " + *failed);
    navigation = navigate(*url, false);
  } else {
    // A connected browser would load the URL in its current tab before the
    // new tab opens it again, so the launch goes without it.
    bool openInNewTabOnly = newTab && chromeConnected(s);
    navigation =
        launchOf(s, openInNewTabOnly ? std::nullopt : url, resetProfile, TabControl::NavigationAnswer::locationOnly);
    if (auto failed = errorText(navigation)) return error("web start: " + *failed);
    // Replaces the launch answer, so any gate reported below belongs to the new tab.
    if (newTab) navigation = navigate(*url, true);
  }

  isActive_ = true;
  if (s.agent) s.agent->setSessionIntent(intent);
  json result = {{"status", "started"}, {"browser", "chrome"}};

  std::optional<std::string> query;
  // An empty intent leaves query unset, so the summary and the filter both run without one instead
  // of with an empty query.
  if (!intent.empty()) query = intent;
  json summary =
      s.scans && s.automationChrome ? s.scans->pageSummary(*s.automationChrome, query) : notBuilt("the page summary");
  if (s.scanFilter) summary = s.scanFilter->filterScanResponse(summary, query);
  // Summary keys are copied over status and browser if they clash, while url and title are written
  // afterwards and so win over the summary's own.
  if (summary.is_object())
    for (auto& [key, value] : summary.items()) result[key] = value;
  std::string pageUrl = chromePageUrl(s);
  result["url"] = pageUrl;
  result["title"] = s.tabs ? s.tabs->pageTitle() : "";
  // The is_object test is needed because value() throws on a null navigation. The null default
  // makes a missing or non-boolean gate_detected compare unequal to true. The error page check is
  // a fallback for when navigation reported no gate.
  if (navigation.is_object() && navigation.value("gate_detected", json()) == true) {
    result["gate_detected"] = true;
    if (navigation.contains("gate")) result["gate"] = navigation["gate"];
  } else if (pageUrl.starts_with("chrome-error://")) {
    result["gate_detected"] = true;
    result["gate"] = errorPageGate(pageUrl);
  }

  attachNotes(result, intent, s);
  return result;
}

// The host comes from the page Chrome is on now, not from the requested url, so a redirect to
// another site brings up that site's notes. Without an intent the saved notes are attached; with
// one, tips are chosen by it.
void WebRouter::attachNotes(json& result, const std::string& intent, const WebServices& s) {
  std::string host = hostOf(chromePageUrl(s));
  if (host.empty() || !s.notes) return;
  s.notes->loadTips(host);
  if (intent.empty())
    s.notes->attachSavedNotes(result, {{"app_name", host}});
  else
    s.notes->attachRelevantTips(result, "web_start", {{"intent", intent}, {"app_name", host}});
}

json WebRouter::endSession(const json& arguments) {
  auto s = services();
  std::string note = base::textField(arguments, "note").value_or("");
  std::string browser = chooseBrowser(base::textField(arguments, "browser"));
  // Saved before session_end runs, while the page URL that names the site can still be read.
  if (!note.empty()) {
    std::string host = hostOf(chromePageUrl(*s));
    if (!host.empty() && s->notes) s->notes->saveNote(host, note);
  }
  // Arguments that are not an object become an empty one, as setting a key on an array or string
  // would throw. The chosen browser then overwrites any target the caller passed.
  json passed = arguments.is_object() ? arguments : json::object();
  passed["target"] = browser;
  json result = s->agent ? s->agent->callTool("session_end", passed) : notBuilt("session_end (ending the session)");
  // Read after session_end so they show what is still open. Ending Chrome while a Safari tab URL
  // remains, for example, leaves isActive_ as it was; with no nativeSession both are false and the
  // session is cleared.
  bool chromeLeft = s->nativeSession && s->nativeSession->chromeSessionActiveSnapshot();
  bool safariLeft = s->nativeSession && s->nativeSession->safariTabURLSnapshot();
  if (!chromeLeft && !safariLeft) {
    isActive_ = false;
    if (s->agent) s->agent->setSessionStartedByClient(false);
  }
  return result;
}

}  // namespace vexa
