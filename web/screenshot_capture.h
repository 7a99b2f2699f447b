#pragma once
// One screenshot for an agent: the automation Chromium's page when it runs
// and answers, else the window of the application the session holds. A
// browser whose window capture failed for any reason but a denied
// permission gets one more try through the window list: its largest window,
// captured by id in memory.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/screen_capture.h"
#include "recording/app_screenshot.h"

namespace vexa {

class CDPBridge;
class SessionManager;
class WindowRecorder;

// What the web rows ask for a screenshot; their tests hand in a fake.
class AgentScreenshot {
 public:
  virtual ~AgentScreenshot() = default;
  // automationChromeFirst false leaves the automation Chromium out: a
  // caller whose own page could not be taken wants its application's window.
  virtual json capture(bool automationChromeFirst) = 0;
};

class ScreenshotCapture final : public AgentScreenshot {
 public:
  struct TargetApp {
    pid_t pid = 0;
    std::optional<std::string> bundleId;
    std::optional<std::string> name;
  };

  struct Environment {
    std::function<bool()> chromeIsRunning;
    // The automation Chromium's page as {"__image__"}, or an "error".
    std::function<json()> chromeScreenshot;
    std::function<std::optional<TargetApp>()> targetApp;
    std::function<Result<AppScreenshot>(pid_t pid, bool allowCommandFallback)> captureScreenshot;
    // The client windows with their owners, minimised ones included.
    std::function<Result<platform::ShareableContent>()> windowList;
    std::function<Result<platform::CapturedImage>(std::uint32_t windowId)> captureWindow;
  };

  // The session manager and the window recorder it is handed, the installed
  // screen capture, and the automation Chromium's page when one is given.
  static Environment liveEnvironment(WindowRecorder& recorder, SessionManager& sessions,
                                     std::shared_ptr<CDPBridge> chrome = nullptr);

  explicit ScreenshotCapture(Environment environment);

  json capture(bool automationChromeFirst = true) override;
  json captureWithWindowList(pid_t pid);

  // An id that, lower-cased, holds "chrome" or "chromium", or that holds "Safari".
  static bool isBrowser(const std::optional<std::string>& bundleId);
  static std::string coordinateInfo(int64_t imageWidth, int64_t imageHeight, int64_t windowWidth,
                                    int64_t windowHeight, double scale, std::string_view toolWord);

 private:
  const Environment environment_;
};

}  // namespace vexa
