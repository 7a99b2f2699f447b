/*
 * Decides where an input action goes, from the session's state or from lists the caller passes in.
 * The session functions try their sources in a fixed order and read them afresh on each call, so
 * two calls can differ as surfaces come and go. The list functions depend on their arguments
 * alone, and list order breaks ties.
 */
#include "tools/input_targeting.h"

#include <algorithm>
#include <set>

#include "ax/session_manager.h"
#include "base/text.h"
#include "platform/platform.h"

namespace vexa::tools {

std::optional<pid_t> windowTargetPID(SessionManager& session) {
  if (auto app = session.targetAppSnapshot()) return app->processIdentifier;
  // A Chrome in use that reports no process does not end the search; Safari is tried next.
  if (session.chromeSessionActiveSnapshot() || session.browsers().chromeIsConnected())
    if (auto pid = session.browsers().chromePid()) return pid;
  if (session.safariTabURLSnapshot())
    for (auto& app : platform::get<platform::Workspace>()->runningApplications())
      if (app.bundleIdentifier == "com.apple.Safari") return app.processIdentifier;
  return std::nullopt;
}

std::optional<FindHit> cachedFindMatch(const std::string& query, const std::vector<FindHit>& hits) {
  std::string q = base::unicodeLower(query);
  for (auto& hit : hits)
    if (base::unicodeLower(hit.text) == q) return hit;
  // Starts only once no hit was equal. An empty query ends here at the latest, with the first hit,
  // since any text contains it.
  for (auto& hit : hits)
    if (base::unicodeLower(hit.text).find(q) != std::string::npos) return hit;
  for (auto& hit : hits) {
    std::string t = base::unicodeLower(hit.text);
    if (base::graphemeCount(t) >= 2 && q.find(t) != std::string::npos) return hit;
  }
  return std::nullopt;
}

std::string contentBrowser(const std::string& browser, SessionManager& session) {
  // The comparison minds case, so "Chrome" counts as no choice and the session decides.
  if (browser == "chrome" || browser == "safari") return browser;
  bool chrome = session.chromeSessionActiveSnapshot() || session.browsers().chromeIsConnected();
  bool safari = session.safariTabURLSnapshot().has_value();
  if (chrome && safari) return session.lastBrowserSurfaceSnapshot().value_or("chrome");
  if (chrome) return "chrome";
  if (safari) return "safari";
  return session.browsers().chromeIsRunning() ? "chrome" : "safari";
}

std::optional<std::string> waitToolCandidate(const std::vector<std::string>& step,
                                             const std::vector<std::string>& next) {
  std::set<std::string> before(step.begin(), step.end());
  std::vector<std::string> fresh;
  for (auto& name : next)
    if (!before.count(name)) fresh.push_back(name);
  // Names form the outer loop, so their order in the next step decides, not the order of the
  // prefixes.
  for (auto& name : fresh)
    for (const char* prefix : {"click_", "select_", "fill_"})
      if (name.starts_with(prefix)) return name;
  if (!fresh.empty()) return fresh.front();
  return std::nullopt;
}

}  // namespace vexa::tools
