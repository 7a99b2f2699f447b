#pragma once
// The research window as the coordinator sees it: a private browsing
// context whose tabs are found by a marker contained in their URL, only
// among the tabs this window opened, in the order they were opened.
// Callers run one operation at a time.
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa {

class ResearchBrowser {
 public:
  struct Tab {
    std::string url;
    std::string title;
  };

  struct NavigationAnswer {
    enum class Kind { done, noTab, failed } kind = Kind::done;
    std::string reason;  // why a navigation failed
  };

  struct ScriptAnswer {
    enum class Kind { value, noResult, noTab } kind = Kind::noResult;
    std::string text;  // a string completion value as it is, any other as JSON
  };

  virtual ~ResearchBrowser() = default;

  // A fresh window of tabCount tabs (at least one) at the given URLs, in order;
  // false when the window or one of its tabs could not be made.
  virtual bool openWindow(const std::vector<std::string>& urls) = 0;
  // Ends the window this browser opened, with its cookies and storage.
  virtual void closeWindow() = 0;
  // Loads url in the marked tab, or in a new tab of the window.
  virtual NavigationAnswer navigate(const std::string& marker, const std::string& url, bool newTab) = 0;
  // Every tab of the window, in order; none when no tab carries the marker.
  virtual std::vector<Tab> listTabs(const std::string& marker) = 0;
  // Runs an expression, or, given arguments, a function declaration called
  // with them, in the first tab whose URL contains the pattern. A script
  // that throws or gives no value has no result.
  virtual ScriptAnswer runScript(const std::string& pattern, const std::string& script,
                                 const json& arguments = json()) = 0;
};

}  // namespace vexa
