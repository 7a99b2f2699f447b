#pragma once
// Browsers that the system drives by script rather than over DevTools: the
// user's own Safari and the user's own Chrome. A script runs in one tab (the
// first whose URL contains a pattern, else the front tab) and gives back its
// completion value as text; the tabs can be listed and the front tab's URL
// read.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace vexa::platform {

enum class ScriptedBrowserKind { safari, chrome };

struct ScriptFailure {
  enum class Kind {
    timedOut,          // the browser did not answer in time
    scriptingRefused,  // the browser's setting that lets scripts in is off
    scriptError,       // the run failed: message and number say how
    noResult,          // the script gave no value, or an empty text
    noWindow,          // no window to run in (front-tab runs)
    noMatchingTab,     // no tab's URL contains the pattern
    unavailable,       // this system cannot script that browser at all
  };
  Kind kind = Kind::scriptError;
  std::string message;
  std::optional<long long> number;
};

struct ScriptedTab {
  std::string title;
  std::string url;
  int window = 1;  // 1-based, in the browser's window order
  int tab = 1;     // 1-based within its window
};

class ScriptedBrowser {
 public:
  virtual ~ScriptedBrowser() = default;

  // The script's completion value as text; an empty or absent pattern means
  // the front tab.
  virtual Expected<std::string, ScriptFailure> runScript(ScriptedBrowserKind browser, const std::string& script,
                                                         const std::optional<std::string>& urlPattern,
                                                         std::chrono::milliseconds timeout) = 0;
  // Every tab of every window; nothing when the browser cannot be asked.
  virtual std::optional<std::vector<ScriptedTab>> tabs(ScriptedBrowserKind browser,
                                                       std::chrono::milliseconds timeout) = 0;
  // The URL of the front window's current tab; nothing when there is none.
  virtual std::optional<std::string> frontTabURL(ScriptedBrowserKind browser, std::chrono::milliseconds timeout) = 0;
};

}  // namespace vexa::platform
