/*
 * Answers a screenshot request as JSON by trying sources in order: the automation page, the
 * application's window capture, then, for a browser, a search of the window list. Each outside
 * service is reached through a std::function in Environment, so the same steps run on live
 * services or on substitutes, and an unset function is handled as a failed source. capture() makes
 * the choices and returns at the first usable answer; captureWithWindowList() is its last resort
 * and can also be called alone. A successful window capture carries the image in base64 with its
 * sizes and, where the width allows, the scale that turns image pixels into click coordinates. A
 * failure is an object with an "error" text.
 */
#include "web/screenshot_capture.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "ax/session_manager.h"
#include "base/crypto.h"
#include "base/error_result.h"
#include "base/log.h"
#include "base/text.h"
#include "browser/cdp_bridge.h"
#include "platform/platform.h"
#include "recording/window_recorder.h"

namespace vexa {
namespace {

using base::error;

// Converting NaN or infinity to an integer is undefined in C++, so those become 0 before the cast
// is reached. Finite values lose their fraction toward zero: 1280.6 gives 1280.
int64_t truncatedSize(double value) { return std::isfinite(value) ? static_cast<int64_t>(std::trunc(value)) : 0; }

// "scale" and "coordinate_info" where the window has a width to divide by.
void addScale(json& result, double imageWidth, double windowWidth, std::string_view toolWord) {
  // The negated comparisons also catch NaN, for which "width < 1" would be false and let the
  // division through.
  if (!(windowWidth >= 1) || !(imageWidth >= 1)) return;
  double scale = imageWidth / windowWidth;
  result["scale"] = scale;
  // The four sizes are read back from result, so the caller has to fill them in before calling
  // this.
  result["coordinate_info"] =
      ScreenshotCapture::coordinateInfo(result["image_width"].get<int64_t>(), result["image_height"].get<int64_t>(),
                                        result["window_width"].get<int64_t>(), result["window_height"].get<int64_t>(),
                                        scale, toolWord);
}

}  // namespace

// The lambdas hold recorder and sessions by reference, so both must outlive every copy of the
// returned Environment. The bridge is held by shared pointer and stays alive as long as the
// lambdas do.
ScreenshotCapture::Environment ScreenshotCapture::liveEnvironment(WindowRecorder& recorder, SessionManager& sessions,
                                                                  std::shared_ptr<CDPBridge> chrome) {
  Environment e;
  e.chromeIsRunning = [chrome] { return chrome && chrome->isRunning(); };
  // Without a bridge this function stays empty, and capture() tests it for that before calling.
  if (chrome) e.chromeScreenshot = [chrome] { return chrome->viewport().screenshot(); };
  e.targetApp = [&sessions]() -> std::optional<TargetApp> {
    auto app = sessions.targetAppSnapshot();
    if (!app) return std::nullopt;
    return TargetApp{app->processIdentifier, app->bundleIdentifier, app->localizedName};
  };
  e.captureScreenshot = [&recorder](pid_t pid, bool allowCommandFallback) {
    return recorder.captureScreenshot(pid, allowCommandFallback);
  };
  e.windowList = []() -> Result<platform::ShareableContent> {
    // The check runs on each call, not when the environment is built, so a screen capture
    // installed later is still found.
    if (!platform::isInstalled<platform::ScreenCapture>()) return Error{"no screen capture on this system"};
    return platform::get<platform::ScreenCapture>()->shareableContent();
  };
  e.captureWindow = [](std::uint32_t windowId) -> Result<platform::CapturedImage> {
    if (!platform::isInstalled<platform::ScreenCapture>()) return Error{"no screen capture on this system"};
    return platform::get<platform::ScreenCapture>()->captureWindow(windowId);
  };
  return e;
}

ScreenshotCapture::ScreenshotCapture(Environment environment) : environment_(std::move(environment)) {}

// "chromium" needs its own test because it does not contain "chrome". "Safari" is looked for in
// the id as spelled, so "com.apple.safari" does not count, and an absent id matches nothing.
bool ScreenshotCapture::isBrowser(const std::optional<std::string>& bundleId) {
  std::string id = bundleId.value_or("");
  std::string lower = base::unicodeLower(id);
  return lower.find("chrome") != std::string::npos || lower.find("chromium") != std::string::npos ||
         id.find("Safari") != std::string::npos;
}

std::string ScreenshotCapture::coordinateInfo(int64_t imageWidth, int64_t imageHeight, int64_t windowWidth,
                                              int64_t windowHeight, double scale, std::string_view toolWord) {
  char formatted[64];
  // One decimal is kept, so 4/3 is written as 1.3 in both the description and the divisors, while
  // the "scale" key beside it keeps the full double. The size argument stops a very long number
  // from overrunning the buffer.
  std::snprintf(formatted, sizeof formatted, "%.1f", scale);
  std::string s = formatted;
  return "Image is " + std::to_string(imageWidth) + "x" + std::to_string(imageHeight) + " pixels, window is " +
         std::to_string(windowWidth) + "x" + std::to_string(windowHeight) + " points (scale " + s +
         "x). To click: use " + std::string(toolWord) + " { action: 'click', x: pixel_x / " + s +
         ", y: pixel_y / " + s +
         " }. Pass button: 'right' for context menus, modifiers: ['cmd'|'shift'|'alt'|'ctrl'] for held keys, or use "
         "system { action: 'drag', from_x, from_y, to_x, to_y } for canvas/slider drags.";
}

json ScreenshotCapture::capture(bool automationChromeFirst) {
  const Environment& e = environment_;
  // Both functions are tested for being set before either is called; calling an empty
  // std::function throws.
  if (automationChromeFirst && e.chromeIsRunning && e.chromeScreenshot && e.chromeIsRunning()) {
    json page = e.chromeScreenshot();
    // An error from the page is dropped here, and the application's window is tried instead.
    if (!page.contains("error")) return page;
  }
  auto app = e.targetApp ? e.targetApp() : std::nullopt;
  if (!app) return error("no active session");
  std::string bundle = app->bundleId.value_or("");
  std::string name = app->name.value_or(bundle);
  bool browser = isBrowser(app->bundleId);
  Log::info("screenshot", "start app='" + name + "' pid=" + std::to_string(app->pid) + " bundle='" + bundle + "'");
  Log::info("screenshot", std::string("capture mode isBrowser=") + (browser ? "true" : "false"));

  // An unset function is turned into an error result, so the failure path below handles it like a
  // capture that was tried and failed.
  auto shot = e.captureScreenshot ? e.captureScreenshot(app->pid, true)
                                  : Result<AppScreenshot>(Error{"window capture is not built yet"});
  if (shot) {
    int64_t iw = truncatedSize(shot->imageSize.width), ih = truncatedSize(shot->imageSize.height);
    int64_t ww = truncatedSize(shot->windowSize.width), wh = truncatedSize(shot->windowSize.height);
    Log::info("screenshot", "SCK success image=" + std::to_string(iw) + "x" + std::to_string(ih) +
                                " window=" + std::to_string(ww) + "x" + std::to_string(wh));
    json result = {{"__image__", base::base64Encode(shot->imageData)},
                   {"window_width", ww},
                   {"window_height", wh},
                   {"image_width", iw},
                   {"image_height", ih}};
    // A window without width has no scale to offer.
    if (shot->windowSize.width > 0) {
      // The scale comes from the untruncated sizes: 2561.2 / 1280.6 is 2.0, where the whole
      // numbers 2561 / 1280 would give slightly more.
      double scale = shot->imageSize.width / shot->windowSize.width;
      result["scale"] = scale;
      result["coordinate_info"] = coordinateInfo(iw, ih, ww, wh, scale, "system");
    }
    return result;
  }
  const std::string& message = shot.error();
  // Leaving out the first letter matches both "Permission" and "permission". Such a failure, or
  // one for an application that is not a browser, returns the capture's own message.
  if (message.find("ermission") != std::string::npos || !browser) return error(message);
  Log::info("screenshot", "SCK failed (" + message + "), trying screencapture fallback");
  json fallback = captureWithWindowList(app->pid);
  // This only chooses the log line. The fallback's answer is returned either way, so its error
  // replaces the first capture's message for the caller.
  if (auto failed = base::textField(fallback, "error"))
    Log::error("screenshot", "fallback failed: " + *failed);
  else
    Log::info("screenshot", "fallback success");
  return fallback;
}

// Does not check that pid belongs to a browser; capture() has done so before it calls.
json ScreenshotCapture::captureWithWindowList(pid_t pid) {
  const Environment& e = environment_;
  auto list = e.windowList ? e.windowList() : Result<platform::ShareableContent>(Error{"no window list"});
  if (!list) return error("failed to list windows");
  Log::info("screenshot-fallback",
            "window list size=" + std::to_string(list->windows.size()) + " pid=" + std::to_string(pid));

  // X11 has no window layers: every client window stands where the layer-0
  // windows of the Part's platform stand.
  const platform::ShareableWindow* best = nullptr;
  int64_t bestArea = 0;
  std::vector<std::string> owned;
  for (const auto& window : list->windows) {
    if (!window.owningApplication || window.owningApplication->processID != pid) continue;
    // Recorded before the id check below, so the log line for a failed search also shows windows
    // that were passed over for having id 0.
    owned.push_back("id=" + std::to_string(window.windowID) + ",layer=0");
    if (window.windowID == 0) continue;
    int64_t area = truncatedSize(window.frame.width) * truncatedSize(window.frame.height);
    // The strict comparison keeps the earlier of two equal windows: 400x300 followed by 300x400
    // are both 120000, and the first stays. Testing best first lets a window of area 0 be chosen
    // when there is no other.
    if (!best || area > bestArea) {
      // Points into list, which must stay unchanged until the function returns.
      best = &window;
      bestArea = area;
    }
  }
  if (!best) {
    std::string candidates;
    // Names at most five windows, joined by semicolons, to keep the log line short.
    for (size_t i = 0; i < owned.size() && i < 5; ++i) candidates += (i ? ";" : "") + owned[i];
    Log::error("screenshot-fallback",
               "no layer-0 window for pid=" + std::to_string(pid) + ". candidates=" + candidates);
    return error("target app window not found (pid " + std::to_string(pid) + ")");
  }
  Log::info("screenshot-fallback", "selected windowId=" + std::to_string(best->windowID) +
                                       " area=" + std::to_string(bestArea) + " bounds=" + rectangleText(best->frame));

  auto image = e.captureWindow ? e.captureWindow(best->windowID)
                               : Result<platform::CapturedImage>(Error{"no window capture"});
  // A failed capture and an image that encodes to nothing both leave png empty, so one check
  // covers them. Past that check image is known to hold a value, which the dereferences below rely
  // on.
  std::string png = image ? encodePng(*image) : std::string();
  Log::info("screenshot-fallback", "window capture windowId=" + std::to_string(best->windowID) +
                                       " ok=" + (image ? "true" : "false") + " size=" + std::to_string(png.size()) +
                                       (image ? "" : " error='" + image.error() + "'"));
  if (png.empty()) return error("screenshot capture failed");

  // The sizes are the captured window's own: its client area in points (one
  // pixel each on X11) and the image read from it.
  json result = {{"__image__", base::base64Encode(png)},
                 {"image_width", image->width},
                 {"image_height", image->height},
                 {"window_width", truncatedSize(best->frame.width)},
                 {"window_height", truncatedSize(best->frame.height)}};
  // The width is truncated before the division here, so a frame narrower than one point becomes 0
  // and gets no scale.
  addScale(result, image->width, truncatedSize(best->frame.width), "input");
  return result;
}

}  // namespace vexa
