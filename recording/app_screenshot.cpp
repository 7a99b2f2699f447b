// The screenshot of an application's window: the application found in the
// shareable content, the window the user most likely looks at, and up to
// three ways to capture it, the first image winning. Nothing of the
// recorder's state is read or changed, so it runs beside a recording.
#include "recording/app_screenshot.h"

#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/accessibility.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "recording/window_recorder.h"

namespace vexa {
namespace {

// Limits the caller's wait, not the lookup: the detached thread may run on after it.
constexpr auto kLookupWait = std::chrono::seconds(10);
constexpr auto kCaptureWait = std::chrono::seconds(10);
// The command is waited for without a limit of its own.
constexpr auto kCommandWait = std::chrono::hours(24);
// In points, for each of x, y, width and height, and exclusive: a difference of 4.9 matches and
// one of 5 does not.
constexpr double kMatchTolerance = 5;
// Applied to application names and to process ids separately, which keeps the error text short on
// a busy desktop.
constexpr std::size_t kListedInDiagnostic = 10;
constexpr const char* kPermissionText =
    "Screen Recording permission not granted. Vexa sees no window of another application on the X display.";

// %g keeps six significant digits and drops trailing zeros: 1280 gives "1280", 0.5 gives "0.5" and
// 1234567 gives "1.23457e+06".
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Whole numbers keep one decimal, so 1 is written "1.0" while 1.5 stays "1.5". From 1e15 up %g
// takes over, which avoids long rows of digits.
std::string decimal(double value) {
  char text[64];
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    std::snprintf(text, sizeof text, "%.1f", value);
  else
    std::snprintf(text, sizeof text, "%g", value);
  return text;
}

double area(const platform::ShareableWindow& window) { return window.frame.width * window.frame.height; }

// The first of the largest.
const platform::ShareableWindow* largest(const std::vector<platform::ShareableWindow>& windows) {
  // Stays null for an empty list, which callers must rule out or check. The strict comparison
  // keeps the earlier of two windows with equal areas.
  const platform::ShareableWindow* best = nullptr;
  for (const auto& window : windows)
    if (!best || area(window) > area(*best)) best = &window;
  return best;
}

// Rectangles that merely touch do not intersect: one spanning 0 to 100 and one starting at 100
// fail the strict test. A rectangle without width or height intersects nothing.
bool intersects(const platform::ScreenRect& a, const platform::ScreenRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height &&
         a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0;
}

std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

// What one asynchronous step leaves for its waiting caller.
template <class T>
struct Slot {
  // The worker and the waiting caller each hold the slot through a shared_ptr, so a worker that
  // finishes after the caller has given up still writes to live memory.
  std::mutex lock;
  std::optional<T> value;            // guarded by lock
  std::optional<std::string> error;  // guarded by lock
  // Signalled once the value or the error is in place, so a caller woken by it finds one of them
  // set.
  base::Semaphore done;
};

}  // namespace

std::string rectangleText(const platform::ScreenRect& rect) {
  return "{{" + number(rect.x) + ", " + number(rect.y) + "}, {" + number(rect.width) + ", " + number(rect.height) +
         "}}";
}

// An empty string stands for every failure: a size that is not positive, fewer than four bytes a
// pixel, or an encoder that gives up. Rows must be packed without padding, as the stride is taken
// to be width x 4. The pixels are borrowed, not copied, so the image must stay unchanged until the
// save is done.
std::string encodePng(const platform::CapturedImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.bgra.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return {};
  // BGRA bytes are ARGB32 words on a little-endian machine.
  QImage view(image.bgra.data(), image.width, image.height, image.width * 4, QImage::Format_RGB32);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The RGB32 format ignores the fourth byte of a pixel, so the capture's alpha values cannot make
  // the PNG transparent.
  if (!view.save(&buffer, "PNG")) return {};
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Moves the window's frame into the display's own coordinates, scales it to pixels and clips it to
// the image. With bounds starting at x 1920 and a frame at x 2000, y 50, scale 1 gives a crop
// starting at (80, 50). A window hanging 30 pixels off the left edge loses those 30 columns. The
// display image must hold its full width x height x 4 bytes, because the copy does not check.
platform::CapturedImage cropToWindow(const platform::CapturedImage& display, const platform::ScreenRect& frame,
                                     const platform::ScreenRect& bounds, double scale) {
  // Frames, bounds and the image all start at the top-left, so the window's
  // band starts at y0 itself.
  double x = (frame.x - bounds.x) * scale, y0 = (frame.y - bounds.y) * scale;
  double w = frame.width * scale, h = frame.height * scale;
  double left = std::max(0.0, x), top = std::max(0.0, y0);
  double right = std::min<double>(display.width, x + w), bottom = std::min<double>(display.height, y0 + h);
  // With less than one pixel of overlap there is nothing to cut, so the whole display is returned.
  if (right - left < 1 || bottom - top < 1) return display;
  // Both edges are rounded down, not the width: 10.6 to 20.4 becomes 10 to 20. The check above
  // guarantees that at least one pixel remains in each direction.
  int cx = static_cast<int>(left), cy = static_cast<int>(top);
  int cw = static_cast<int>(right) - cx, ch = static_cast<int>(bottom) - cy;
  platform::CapturedImage out{cw, ch, std::vector<std::uint8_t>(static_cast<std::size_t>(cw) * ch * 4)};
  // Source rows are display.width pixels apart while the result's rows are cw apart, so the band
  // is copied row by row. The offsets are computed in size_t because large images could overflow
  // an int.
  for (int row = 0; row < ch; ++row)
    std::copy_n(display.bgra.data() + (static_cast<std::size_t>(cy + row) * display.width + cx) * 4,
                static_cast<std::size_t>(cw) * 4, out.bgra.data() + static_cast<std::size_t>(row) * cw * 4);
  return out;
}

// Runs the lookup on a detached thread and waits a limited time, so a window system that does not
// answer cannot hold the caller for good. The outcome is an error from the lookup, a target, or
// neither when the wait ended first.
Result<ShareableAppTarget> WindowRecorder::identifyShareableApp(pid_t pid) {
  auto slot = std::make_shared<Slot<ShareableAppTarget>>();
  std::thread([slot, pid] {
    // Every way out of the thread goes through here once, as a path that skipped it would leave
    // the caller waiting until the limit. The lock is released before the signal, so the woken
    // caller does not run into it.
    auto finish = [&](std::optional<ShareableAppTarget> target, std::optional<std::string> error) {
      {
        std::lock_guard guard(slot->lock);
        slot->value = std::move(target);
        slot->error = std::move(error);
      }
      slot->done.signal();
    };
    if (!platform::isInstalled<platform::ScreenCapture>())
      return finish(std::nullopt, "SCShareableContent failed: no screen capture on this system");
    auto content = platform::get<platform::ScreenCapture>()->shareableContent();
    if (!content) return finish(std::nullopt, "SCShareableContent failed: " + content.error());
    pid_t own = ::getpid();
    std::vector<const platform::ShareableWindow*> foreign;
    // A window without a known owner counts as another application's. When nothing but this
    // process's own windows is visible, the lookup reports a missing permission instead of a
    // missing application.
    for (const auto& window : content->windows)
      if (!window.owningApplication || window.owningApplication->processID != own) foreign.push_back(&window);
    if (foreign.empty()) return finish(std::nullopt, std::string(kPermissionText));

    // Lets windows of other processes with the same bundle identifier match as well. It stays
    // empty when the pid is not listed or has no identifier, and the match below is then by pid
    // alone; otherwise windows with an empty identifier would match one another.
    std::string bundle;
    if (platform::isInstalled<platform::Workspace>())
      for (const auto& app : platform::get<platform::Workspace>()->runningApplications())
        if (app.processIdentifier == pid && app.bundleIdentifier) bundle = *app.bundleIdentifier;
    ShareableAppTarget target;
    for (const auto& window : content->windows) {
      if (!window.owningApplication) continue;
      if (window.owningApplication->processID == pid ||
          (!bundle.empty() && window.owningApplication->bundleIdentifier == bundle))
        target.windows.push_back(window);
    }
    for (const auto& window : target.windows)
      if (window.isOnScreen) target.onScreenWindows.push_back(window);
    // Falls back to the off-screen windows when none is on screen, so an application whose windows
    // are all hidden is still found.
    const auto& pool = target.onScreenWindows.empty() ? target.windows : target.onScreenWindows;
    // Points into one of target's own vectors, so it must not be used once target has been moved
    // into finish; what is needed from it is copied before that.
    const auto* main = largest(pool);
    if (!main || !main->owningApplication) {
      // The sets sort the entries and remove duplicates, so an application with several windows is
      // listed once. The lists hold the first ten in that order, and names pass through JSON to be
      // quoted and escaped.
      std::set<std::string> names;
      std::set<pid_t> pids;
      for (const auto* window : foreign)
        if (window->owningApplication) {
          names.insert(window->owningApplication->applicationName);
          pids.insert(window->owningApplication->processID);
        }
      std::vector<std::string> nameItems, pidItems;
      for (const auto& name : names)
        if (nameItems.size() < kListedInDiagnostic) nameItems.push_back(json(name).dump());
      for (pid_t p : pids)
        if (pidItems.size() < kListedInDiagnostic) pidItems.push_back(std::to_string(p));
      return finish(std::nullopt, "no capture target for pid " + std::to_string(pid) + ". Found " +
                                      std::to_string(content->windows.size()) +
                                      " total windows. Apps: " + listText(nameItems) + ". Pids: " +
                                      listText(pidItems));
    }
    // Must come before the front() call below, which needs at least one display.
    if (content->displays.empty())
      return finish(std::nullopt, "no display found for capture target pid " + std::to_string(pid));
    target.display = content->displays.front();
    // The first display that the main window overlaps wins, even if more of the window lies on
    // another. A window outside them all keeps the first display.
    for (const auto& display : content->displays)
      if (intersects(display.bounds, main->frame)) {
        target.display = display;
        break;
      }
    target.runningApplication = *main->owningApplication;
    // Taken from the main window's owner, so it may differ from the pid asked for when the match
    // came through the bundle identifier.
    target.processID = target.runningApplication.processID;
    target.bundleIdentifier = target.runningApplication.bundleIdentifier;
    target.applicationName = target.runningApplication.applicationName;
    finish(std::move(target), std::nullopt);
  }).detach();
  // The result of the wait is not examined, because the slot itself tells what happened.
  environment_.wait(slot->done, kLookupWait);
  std::lock_guard guard(slot->lock);
  if (slot->error) {
    Log::error("recorder", "identifyShareableApp: " + *slot->error);
    return Error{*slot->error};
  }
  // Neither value nor error means that the wait ended before the thread did. Its late result goes
  // into the slot and is freed with it.
  if (!slot->value) return Error{"failed to resolve capture target"};
  const auto& t = *slot->value;
  Log::info("recorder", "identified app pid=" + std::to_string(t.processID) + " bundle='" + t.bundleIdentifier +
                            "' name='" + t.applicationName + "' display=" + std::to_string(t.display.displayID) +
                            " windows=" + std::to_string(t.windows.size()) +
                            " onScreen=" + std::to_string(t.onScreenWindows.size()));
  return t;
}

// Tries the strongest hint first: a sole candidate, then the focused window's title, then its
// position and size, then the largest area. A hint that is missing or matches nothing leads to the
// next, so a list that is not empty yields a window.
std::optional<platform::ShareableWindow> WindowRecorder::selectWindow(
    const std::vector<platform::ShareableWindow>& candidates, pid_t pid) {
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return candidates.front();
  if (platform::isInstalled<platform::Accessibility>()) {
    platform::AXValue focused;
    auto app = platform::get<platform::Accessibility>()->applicationElement(pid);
    if (app && app->copyAttributeValue("AXFocusedWindow", focused) == platform::AXError::success)
      if (auto* window = std::get_if<platform::AXElementRef>(&focused); window && *window) {
        // Untitled windows are left to the geometry test, as an empty title would match any other
        // untitled candidate. Among equal titles the first candidate wins.
        platform::AXValue title;
        if ((*window)->copyAttributeValue("AXTitle", title) == platform::AXError::success)
          if (auto* text = std::get_if<std::string>(&title); text && !text->empty())
            for (const auto& candidate : candidates)
              if (candidate.title == *text) return candidate;
        // Reached when the title was missing, empty or unknown among the candidates. Both
        // attributes must be readable and all four numbers must agree within the tolerance: x 100
        // matches 104 but not 105.
        platform::AXValue position, size;
        if ((*window)->copyAttributeValue("AXPosition", position) == platform::AXError::success &&
            (*window)->copyAttributeValue("AXSize", size) == platform::AXError::success) {
          auto* p = std::get_if<platform::AXPoint>(&position);
          auto* s = std::get_if<platform::AXSize>(&size);
          if (p && s)
            for (const auto& candidate : candidates) {
              const auto& f = candidate.frame;
              if (std::fabs(f.x - p->x) < kMatchTolerance && std::fabs(f.y - p->y) < kMatchTolerance &&
                  std::fabs(f.width - s->width) < kMatchTolerance && std::fabs(f.height - s->height) < kMatchTolerance)
                return candidate;
            }
        }
      }
  }
  // The empty list was ruled out at the top, so largest cannot return null here.
  return *largest(candidates);
}

// Resolves the application, chooses a window, then captures that window directly, next as a crop
// of its display, and last through a command if the caller allows it. A failed attempt is logged
// and the next one tried; an application or window that cannot be found ends the call at once.
Result<AppScreenshot> WindowRecorder::captureScreenshot(pid_t pid, bool allowCLIFallback) {
  Log::info("recorder", "captureScreenshot start pid=" + std::to_string(pid));
  auto target = identifyShareableApp(pid);
  if (!target) return Error{target.error()};
  const auto& candidates = target->onScreenWindows.empty() ? target->windows : target->onScreenWindows;
  auto chosen = selectWindow(candidates, pid);
  if (!chosen) return Error{"no window found for capture target pid " + std::to_string(target->processID)};
  Log::info("recorder", "shareable target windows=" + std::to_string(target->windows.size()) +
                            " onScreen=" + std::to_string(target->onScreenWindows.size()));
  Log::info("recorder", "selected window id=" + std::to_string(chosen->windowID) +
                            " frame=" + rectangleText(chosen->frame) +
                            " isOnScreen=" + (chosen->isOnScreen ? "true" : "false"));

  // Null when no screen capture is installed. Both attempts then report an error of their own, so
  // the command fallback can still be reached.
  auto screen = platform::isInstalled<platform::ScreenCapture>() ? platform::get<platform::ScreenCapture>() : nullptr;
  // X11 has one pixel per point.
  const double scale = 1.0;
  const platform::ScreenRect content{0, 0, chosen->frame.width, chosen->frame.height};
  // The size reported for both in-process captures comes from the window's frame, not from the
  // pixels received.
  const CaptureSize windowSize{content.width, content.height};
  Log::info("recorder", "filter contentRect=" + rectangleText(content) + " scale=" + decimal(scale));

  // Each attempt has its own slot: a late image can never answer the next.
  auto attempt = [&](std::function<Result<platform::CapturedImage>()> capture,
                     std::function<platform::CapturedImage(const platform::CapturedImage&)> shape,
                     const std::string& errorPrefix) {
    auto slot = std::make_shared<Slot<platform::CapturedImage>>();
    // Captures by value because the thread may outlive this call: after a timeout the references
    // would point into a finished stack frame.
    std::thread([slot, capture = std::move(capture), shape = std::move(shape), errorPrefix] {
      auto image = capture();
      {
        std::lock_guard guard(slot->lock);
        // The image is shaped on the worker thread, so the crop counts against the wait limit as
        // well.
        if (!image)
          slot->error = errorPrefix + image.error();
        else
          slot->value = shape(*image);
      }
      slot->done.signal();
    }).detach();
    // After a timeout both value and error are still empty, and the attempt returns neither.
    environment_.wait(slot->done, kCaptureWait);
    std::optional<platform::CapturedImage> image;
    std::optional<std::string> error;
    {
      std::lock_guard guard(slot->lock);
      // Moved out under the lock, so that the slower encoding below runs without holding it.
      image = std::move(slot->value);
      error = slot->error;
    }
    // Encoded on the caller's thread: with Qt's image plugins first loaded
    // on a detached thread that ends at once, the heap was found corrupt
    // when Qt's global destructors ran at exit.
    std::optional<std::string> png;
    if (image)
      if (auto bytes = encodePng(*image); !bytes.empty()) png = std::move(bytes);
    // Bytes without an error mean success. Neither of the two means a timeout or an image that
    // could not be encoded, which the callers log as "no data".
    return std::pair{png, error};
  };
  auto missing = [] { return Result<platform::CapturedImage>(Error{"no screen capture on this system"}); };

  // A copy of its own, so the capture closure holds a plain value and does not refer to chosen.
  auto windowID = chosen->windowID;
  auto [windowBytes, windowError] = attempt(
      [screen, windowID, missing] { return screen ? screen->captureWindow(windowID) : missing(); },
      [](const platform::CapturedImage& image) { return image; }, "window capture failed: ");
  if (!windowError && windowBytes) {
    Log::info("recorder", "SCScreenshotManager (window) success bytes=" + std::to_string(windowBytes->size()));
    return AppScreenshot{*windowBytes, windowSize, {windowSize.width * scale, windowSize.height * scale}};
  }
  Log::info("recorder", "window capture failed (" + windowError.value_or("no data") +
                            "), trying app-scoped display capture");

  // Without a compositor X11 cannot leave the other applications out: the
  // display's pixels are cut to the window, whatever lies over it.
  auto bounds = target->display.bounds;
  auto frame = chosen->frame;
  // The conversion to int drops fractions toward zero, as the capture takes whole pixels.
  platform::PixelRect displayRect{static_cast<int>(bounds.x), static_cast<int>(bounds.y),
                                  static_cast<int>(bounds.width * scale), static_cast<int>(bounds.height * scale)};
  // The crop works with the display's original bounds, since the captured image starts at the
  // display's corner and not at the desktop's.
  auto [appBytes, appError] = attempt(
      [screen, displayRect, missing] { return screen ? screen->captureScreen(displayRect) : missing(); },
      [frame, bounds, scale](const platform::CapturedImage& image) {
        return cropToWindow(image, frame, bounds, scale);
      },
      "capture failed: ");
  if (!appError && appBytes) {
    Log::info("recorder", "SCScreenshotManager (app-scoped) success bytes=" + std::to_string(appBytes->size()));
    return AppScreenshot{*appBytes, windowSize, {windowSize.width * scale, windowSize.height * scale}};
  }
  // Without the fallback the caller gets the second attempt's error; the first one's appears in
  // the log alone.
  if (!allowCLIFallback) {
    std::string message = appError.value_or("SCScreenshotManager produced no image");
    Log::error("recorder", "SCScreenshotManager failed without CLI fallback: " + message);
    return Error{message};
  }
  Log::info("recorder", "SCScreenshotManager failed (" + appError.value_or("no data") +
                            "), trying screencapture -l fallback");

  // The image comes on the command's standard output: no file at a name
  // that another user of the shared temporary folder could claim first.
  base::ProcessOptions options;
  options.timeout = kCommandWait;
  // "png:-" makes import write a PNG to its standard output. The command is given the window's id,
  // so the choice made above still holds.
  auto ran = environment_.runCommand({"import", "-window", std::to_string(windowID), "png:-"}, options);
  if (!ran) return Error{"screencapture failed: " + ran.error()};
  // Error output that is not valid UTF-8 is logged as empty, which keeps broken bytes out of the
  // log line.
  auto trimmed = [](const std::string& text) {
    return base::isValidUtf8(text) ? std::string(base::trimmed(text)) : std::string();
  };
  const std::string& bytes = ran->out;
  Log::info("recorder", "screencapture windowId=" + std::to_string(windowID) + " exit=" +
                            std::to_string(ran->exitCode) + " fileExists=" + (bytes.empty() ? "false" : "true") +
                            " size=" + std::to_string(bytes.size()) + " stdout='' stderr='" + trimmed(ran->err) + "'");
  // The bytes decide the outcome; the exit code is logged but not tested.
  if (bytes.empty()) return Error{"screencapture produced no output"};
  // Decoded just to learn the size; the caller receives the command's bytes unchanged.
  QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  // Bytes that Qt cannot decode are still returned, with both sizes taken from the window's frame.
  if (decoded.isNull()) return AppScreenshot{bytes, windowSize, {windowSize.width * scale, windowSize.height * scale}};
  CaptureSize imageSize{static_cast<double>(decoded.width()), static_cast<double>(decoded.height())};
  // Here the pixel size is measured and the point size derived from it by dividing by the scale,
  // the reverse of the two captures above.
  return AppScreenshot{bytes, {imageSize.width / scale, imageSize.height / scale}, imageSize};
}

}  // namespace vexa
