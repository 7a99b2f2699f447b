#pragma once
// Finds a piece of visible text in the window of the session's application
// and remembers where it is, so a later click by text can hit it. Browsers
// can be read by a walk over the page's texts; everything else, and browsers
// by default, by text recognition on a capture of the window. Both give the
// same candidates, ranked against the query the same way.
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "recording/app_screenshot.h"
#include "recording/vision_ocr.h"

namespace vexa {

class EmbeddingEngine;
class SessionManager;
class WindowRecorder;

class FindEngine {
 public:
  struct Hit {
    std::string text;
    int x = 0;
    int y = 0;
    bool operator==(const Hit&) const = default;
  };
  // The last successful find: its click points, best first, and the height
  // to add to their y (the browser's own bars above a page; 0 on screen).
  struct Cache {
    std::vector<Hit> hits;
    int chromeOffsetY = 0;
    bool operator==(const Cache&) const = default;
  };
  struct TargetApp {
    pid_t pid = 0;
    std::optional<std::string> bundleId;
  };
  struct Environment {
    std::function<std::optional<TargetApp>()> targetApp;
    std::function<Result<AppScreenshot>(pid_t pid, bool allowCommandFallback)> captureScreenshot;
    std::function<std::vector<OCRElement>(std::string_view image)> recognize;
    std::function<std::vector<VisionOCR::Ranked>(const std::string& query, const std::vector<OCRElement>& elements,
                                                 int limit)>
        rank;
  };

  // The session manager and the window recorder it is handed, the on-device
  // recogniser and the embedding engine it ranks with.
  static Environment liveEnvironment(WindowRecorder& recorder, EmbeddingEngine& engine, SessionManager& sessions);
  explicit FindEngine(Environment environment);

  // Reads "intent" (else "text") and "method" ("dom" reads a browser's page).
  json find(const json& args);
  json findOnScreen(const std::string& query, const TargetApp& app);
  json findInDOM(const std::string& query, const std::string& bundleId);
  // Clicks the best matching clickable element inside the browser's front tab.
  json locateClickableText(const std::string& query, const std::string& bundleId);
  json findOnBrowserWindow(const std::string& query, const std::string& bundleId);
  json matchOnScreenshot(const std::string& query, std::string_view image, double scale);
  // The page's type of each text; a later item wins.
  static std::map<std::string, std::string> typeByText(const json& items);

  // Chrome (Chromium counts) and Safari are the browsers.
  static bool isBrowser(const std::string& bundleId);
  // "chrome" or "safari", for the script injector.
  static std::string browserName(const std::string& bundleId);

  Cache cache();

 private:
  void remember(Cache cache);

  Environment environment_;
  std::mutex lock_;
  Cache cache_;  // guarded by lock_; entries and offset replaced together
};

}  // namespace vexa
