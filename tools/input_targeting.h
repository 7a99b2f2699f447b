#pragma once
// Which process, browser or cached text a native-input action is aimed at.
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace vexa {
class SessionManager;
}

namespace vexa::tools {

// A hit of the last find: its text and window-relative point.
struct FindHit {
  std::string text;
  int x = 0;
  int y = 0;
};

// The session's attached app, else the automation Chrome, else a running Safari.
std::optional<pid_t> windowTargetPID(SessionManager& session);
// Equal text first, then a hit containing the query, then one (of two or
// more characters) that the query contains; case is ignored.
std::optional<FindHit> cachedFindMatch(const std::string& query, const std::vector<FindHit>& hits);
// "chrome" or "safari" for page content, from the argument or the session's
// surfaces in use.
std::string contentBrowser(const std::string& browser, SessionManager& session);
// The tool a replayed step should wait for: the first new click_/select_/fill_
// tool of the next step, else its first new tool.
std::optional<std::string> waitToolCandidate(const std::vector<std::string>& step,
                                             const std::vector<std::string>& next);

}  // namespace vexa::tools
