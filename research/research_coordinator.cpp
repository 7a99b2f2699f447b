/*
 * Runs one private browser window as a research session and answers its steps as JSON objects. The
 * session lasts while researchWindowId_ holds a value: openWindow sets it and resetState clears
 * it. Tabs are addressed by markers, usually the host of their page, and navigate moves the marker
 * along with the page. Tabs recorded through setCurrentTab are also kept by id in loadedTabs_, and
 * executeInTab tries that id before it searches by marker. Script results pass through
 * scriptAnswer, which settles their shape.
 */
#include "research/research_coordinator.h"

#include "base/error_result.h"
#include "base/log.h"
#include "base/url.h"

namespace vexa {
namespace {

constexpr const char* kTag = "research";
constexpr const char* kNoSession = "no research session active";
constexpr const char* kOpenFailed = "failed to open incognito Chrome window";
constexpr const char* kAlreadyActiveHint =
    "Research session already open. Use navigate/content/js to browse, then research_end to close.";
constexpr const char* kStartedHint =
    "Incognito window open. Use web { action: 'navigate', path: 'URL' } to browse \u2014 it targets this window. "
    "Use web { action: 'content' } to read pages (content is auto-filtered to sections relevant to your intent). "
    "Use web { action: 'js', js: '...' } to extract data. Call web { action: 'research_end' } when done \u2014 "
    "this closes the window and clears all cookies.";
constexpr const char* kEndedNote = "Incognito window closed. All cookies and browsing data cleared.";
constexpr const char* kTitleScript =
    "(function(){return JSON.stringify({title:document.title,url:location.href})})()";

using base::error;

// A tab is marked by the host of its page, or by the whole URL without one.
std::optional<std::string> hostOf(const std::string& url) {
  auto parts = url::parse(url);
  if (!parts || !parts->host) return std::nullopt;
  return parts->host;
}

}  // namespace

ResearchCoordinator::ResearchCoordinator(ResearchBrowser& browser, EmbeddingEngine& engine)
    : browser_(browser), engine_(engine) {}

json ResearchCoordinator::start(const std::string& intent) {
  // A second start leaves the running session and its intent as they are.
  if (isActive()) return json{{"status", "already_active"}, {"hint", kAlreadyActiveHint}};
  if (!openWindow()) return error(kOpenFailed);
  // Set after the window has opened, so a failed start leaves no intent behind.
  intent_ = intent;
  return json{{"status", "started"}, {"intent", intent}, {"hint", kStartedHint}};
}

json ResearchCoordinator::end() {
  if (!isActive()) return error(kNoSession);
  closeWindow();
  return json{{"status", "ended"}, {"note", kEndedNote}};
}

bool ResearchCoordinator::openWindow(int tabCount) {
  // The first tab carries the research marker and the others are numbered from 1: a count of 3
  // opens the marker, vexa-tab1 and vexa-tab2. A count of 1 or less opens the marker tab alone.
  std::vector<std::string> urls = {kResearchMarker};
  for (int n = 1; n < tabCount; ++n) urls.push_back("about:blank#vexa-tab" + std::to_string(n));
  if (!browser_.openWindow(urls)) {
    Log::info(kTag, "Could not open a private research window");
    return false;
  }
  // State changes from here on, once the browser has opened the window; a failure above leaves it
  // untouched.
  currentTabUrl_ = kResearchMarker;
  // The number itself carries no meaning here: isActive asks whether there is a value.
  researchWindowId_ = 1;
  trackedTabUrls_.clear();
  loadedTabs_.clear();
  Log::info(kTag, "Opened incognito window with " + std::to_string(tabCount) + " tabs");
  return true;
}

void ResearchCoordinator::closeWindow() {
  if (!isActive()) return;
  browser_.closeWindow();
  resetState();
  Log::info(kTag, "Closed incognito research window");
}

// Forgets the session without touching the browser; closeWindow closes the window first and then
// calls this.
void ResearchCoordinator::resetState() {
  researchWindowId_.reset();
  currentTabUrl_.reset();
  intent_.reset();
  trackedTabUrls_.clear();
  loadedTabs_.clear();
}

json ResearchCoordinator::navigate(const std::string& url, bool newTab) {
  if (!isActive()) return error(kNoSession);
  auto answer = browser_.navigate(marker(), url, newTab);
  using Kind = ResearchBrowser::NavigationAnswer::Kind;
  if (answer.kind == Kind::noTab)
    return error(newTab ? "research window not found \u2014 it may have been closed"
                        : "research tab not found \u2014 it may have been closed");
  // Returns before any marker moves, so after a failed navigation the current tab is still found
  // by its old marker.
  if (answer.kind == Kind::failed) return error("navigation failed: " + answer.reason);

  // The host of the requested URL serves as the marker until the page reports its own address. A
  // new tab's marker goes into the tracked list, and the current tab stays current.
  std::string newMarker = hostOf(url).value_or(url);
  if (newTab) trackedTabUrls_.push_back(newMarker);
  else currentTabUrl_ = newMarker;

  json result = {{"status", "navigated"}, {"path", url}, {"new_tab", newTab}};
  // This may fail without failing the navigation. An "error" or "raw" answer has no title or url
  // field, so the result goes out without them and the marker stays that of the requested URL.
  json page = executeInTab(kTitleScript, newMarker);
  if (auto title = base::textField(page, "title")) result["title"] = *title;
  if (auto address = base::textField(page, "url")) {
    result["url"] = *address;
    // A redirect to another host moves the marker there.
    std::string corrected = hostOf(*address).value_or(newMarker);
    // For a new tab, the last tracked entry is the one pushed above, so that is the one corrected.
    if (!newTab) currentTabUrl_ = corrected;
    else if (!trackedTabUrls_.empty()) trackedTabUrls_.back() = corrected;
  }
  return result;
}

json ResearchCoordinator::listTabs() {
  if (!isActive()) return error(kNoSession);
  json tabs = json::array();
  for (const auto& tab : browser_.listTabs(marker())) tabs.push_back(json{{"url", tab.url}, {"title", tab.title}});
  // Taken before the move below, which may leave tabs empty.
  size_t count = tabs.size();
  return json{{"tabs", std::move(tabs)}, {"count", count}};
}

json ResearchCoordinator::runJavaScript(const std::string& script, const std::optional<std::string>& tabPattern) {
  // A given pattern is used as it stands. Otherwise the current marker serves, and that is unset
  // once a session has ended.
  auto pattern = tabPattern ? tabPattern : currentTabUrl_;
  if (!pattern) return error(kNoSession);
  return executeInTab(script, *pattern);
}

json ResearchCoordinator::executeInTab(const std::string& script, const std::string& tabPattern) {
  if (auto loaded = loadedTabs_.find(tabPattern); loaded != loadedTabs_.end()) {
    auto answer = browser_.runScriptInTab(loaded->second, script);
    // Only a vanished tab leads on to the search by pattern. Any other answer, "no result"
    // included, is final, so the script is not sent a second time.
    if (answer.kind != ResearchBrowser::ScriptAnswer::Kind::noTab) return scriptAnswer(answer, tabPattern);
  }
  return scriptAnswer(browser_.runScript(tabPattern, script), tabPattern);
}

std::optional<std::string> ResearchCoordinator::tabFor(const std::string& marker) {
  if (auto loaded = loadedTabs_.find(marker); loaded != loadedTabs_.end()) return loaded->second;
  return browser_.findTab(marker);
}

// Tries at most two tabs: the remembered one, then the one the marker finds. The tab is returned
// but not recorded; that takes a call to setCurrentTab.
std::optional<std::string> ResearchCoordinator::loadInTab(const std::string& url, const std::string& marker) {
  auto tab = tabFor(marker);
  if (!tab) return std::nullopt;
  using Kind = ResearchBrowser::NavigationAnswer::Kind;
  auto answer = browser_.navigateTab(*tab, url);
  if (answer.kind == Kind::noTab) {
    // The remembered tab is gone; the marker then finds its tab as any would.
    tab = browser_.findTab(marker);
    if (!tab) return std::nullopt;
    answer = browser_.navigateTab(*tab, url);
  }
  // A tab that did not load the page does not show it.
  if (answer.kind != Kind::done) return std::nullopt;
  return tab;
}

void ResearchCoordinator::setCurrentTab(const std::string& marker, const std::string& targetId) {
  currentTabUrl_ = marker;
  // Replaces an earlier entry, so of two tabs loaded on the same host the marker leads to the
  // latest one recorded.
  loadedTabs_[marker] = targetId;
}

std::vector<std::string> ResearchCoordinator::openPages(const std::vector<std::string>& urls,
                                                        std::chrono::milliseconds limit) {
  if (urls.empty()) return {};
  // tabFor may find nothing; the empty optional is passed on as it is.
  return browser_.openPages(tabFor(marker()), urls, limit);
}

// Addresses the tab by its id, with no search by marker. On a missing tab, the error message names
// that id.
json ResearchCoordinator::executeInTarget(const std::string& script, const std::string& targetId) {
  return scriptAnswer(browser_.runScriptInTab(targetId, script), targetId);
}

json ResearchCoordinator::scriptAnswer(const ResearchBrowser::ScriptAnswer& answer, const std::string& tabPattern) {
  using Kind = ResearchBrowser::ScriptAnswer::Kind;
  if (answer.kind == Kind::noTab) return error("no tab matching '" + tabPattern + "'");
  if (answer.kind == Kind::noResult) return error("no result");
  auto parsed = base::parseJson(answer.text);
  // Valid JSON that is no object, such as 42 or a list, also goes out as "raw", with its text
  // unchanged. Callers can therefore look up fields in any answer.
  if (parsed && parsed->is_object()) return *parsed;
  return json{{"raw", answer.text}};
}

}  // namespace vexa
