/*
 * Looks for text on screen or in a web page and keeps the positions of what it found. find picks
 * the route: the page's own elements for a browser when the method is "dom", otherwise text
 * recognised in a window capture. Both routes rank their candidates against the query, answer with
 * texts alone and store the matching points in a cache under lock_. A search that fails or matches
 * nothing returns before that step, so the previous hits stay. Capture, recognition and ranking
 * are reached through the functions in Environment, which lets a caller supply others.
 */
#include "web/find_engine.h"

#include <cmath>

#include "ax/session_manager.h"
#include "base/error_result.h"
#include "base/json_fields.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/chrome_family.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "recording/window_recorder.h"
#include "web/screenshot_capture.h"
#include "web/script_injector.h"

namespace vexa {
namespace {

constexpr int kMatchLimit = 10;
constexpr size_t kVisibleTextLimit = 20;

using base::error;

// Lists the first candidates in the order they were found, not by likeness, so the caller can see
// what was there and reword the query.
json noMatch(const std::string& query, const std::vector<OCRElement>& candidates) {
  json visible = json::array();
  for (size_t i = 0; i < candidates.size() && i < kVisibleTextLimit; ++i) visible.push_back(candidates[i].text);
  return {{"error", "no match for '" + query + "'"}, {"visible_text", std::move(visible)}};
}

// Image pixels per window unit: a capture 2880 wide of a window 1440 wide gives 2. A width of zero
// would mean dividing by zero, so 2 is assumed instead.
double captureScale(const AppScreenshot& shot) {
  return shot.windowSize.width > 0 ? shot.imageSize.width / shot.windowSize.width : 2.0;
}

// Drops the fraction toward zero: pixel 301 at scale 2 is 150.5 and becomes 150.
int windowPoint(int64_t pixels, double scale) { return static_cast<int>(std::trunc(static_cast<double>(pixels) / scale)); }

// Gives null where no workspace is installed, so callers must test the pointer before using it.
std::shared_ptr<platform::Workspace> workspace() {
  if (!platform::isInstalled<platform::Workspace>()) return nullptr;
  return platform::get<platform::Workspace>();
}

}  // namespace

// The lambdas hold references to the recorder, engine and sessions, so all three must outlive the
// returned Environment and any FindEngine built from it.
FindEngine::Environment FindEngine::liveEnvironment(WindowRecorder& recorder, EmbeddingEngine& engine,
                                                    SessionManager& sessions) {
  Environment e;
  e.targetApp = [&sessions]() -> std::optional<TargetApp> {
    auto app = sessions.targetAppSnapshot();
    if (!app) return std::nullopt;
    return TargetApp{app->processIdentifier, app->bundleIdentifier};
  };
  e.captureScreenshot = [&recorder](pid_t pid, bool allowCommandFallback) {
    return recorder.captureScreenshot(pid, allowCommandFallback);
  };
  e.recognize = [](std::string_view image) { return VisionOCR::recognize(image); };
  e.rank = [&engine](const std::string& query, const std::vector<OCRElement>& elements, int limit) {
    return VisionOCR::rankBySimilarity(query, elements, limit, engine);
  };
  return e;
}

FindEngine::FindEngine(Environment environment) : environment_(std::move(environment)) {}

bool FindEngine::isBrowser(const std::string& bundleId) { return ScreenshotCapture::isBrowser(bundleId); }

// Whatever is not of the Chrome family is called "safari", so the answer means something only for
// an id already known to be a browser's.
std::string FindEngine::browserName(const std::string& bundleId) {
  return platform::isChromeFamily(bundleId) ? "chrome" : "safari";
}

// Returns a copy made under the lock, so the caller can read it while another search replaces the
// original.
FindEngine::Cache FindEngine::cache() {
  std::lock_guard guard(lock_);
  return cache_;
}

// Hits and offset are swapped in together, so a reader cannot see points from one search beside
// the offset of another.
void FindEngine::remember(Cache cache) {
  std::lock_guard guard(lock_);
  cache_ = std::move(cache);
}

json FindEngine::find(const json& args) {
  // A text-valued "intent" is the query even when it is empty.
  std::string query = base::textField(args, "intent").value_or(base::textField(args, "text").value_or(""));
  // An empty "intent" beside a "text" of "Save" ends here too, because "text" is used only when
  // "intent" is absent.
  if (query.empty()) return error("find requires 'intent' or 'text' — what to look for");
  auto app = environment_.targetApp ? environment_.targetApp() : std::nullopt;
  if (!app) return error("no active session");
  std::string bundleId = app->bundleId.value_or("");
  std::string method = base::unicodeLower(base::textField(args, "method").value_or(""));
  // Asking for "dom" in an application that is not a browser is no error; the search goes on to
  // the screen.
  if (isBrowser(bundleId) && method == "dom") return findInDOM(query, bundleId);
  return findOnScreen(query, *app);
}

json FindEngine::findOnScreen(const std::string& query, const TargetApp& app) {
  std::string bundleId = app.bundleId.value_or("");
  if (isBrowser(bundleId)) return findOnBrowserWindow(query, bundleId);
  if (!environment_.captureScreenshot) return error("screenshot failed: no window capture in this build");
  auto shot = environment_.captureScreenshot(app.pid, false);
  if (!shot) return error("screenshot failed: " + shot.error());
  return matchOnScreenshot(query, shot->imageData, captureScale(*shot));
}

json FindEngine::findOnBrowserWindow(const std::string& query, const std::string& bundleId) {
  // The frontmost application has to be noted before the capture, which may change it. Without a
  // workspace front stays empty, and that also keeps the activate call below from using a null
  // pointer.
  auto spaces = workspace();
  auto front = spaces ? spaces->frontmostApplication() : std::nullopt;
  // Only the bundle id was passed in, so the process is asked for again; 0 stands for no target.
  auto app = environment_.targetApp ? environment_.targetApp() : std::nullopt;
  pid_t pid = app ? app->pid : 0;
  auto shot = environment_.captureScreenshot ? environment_.captureScreenshot(pid, true)
                                             : Result<AppScreenshot>(Error{"no window capture in this build"});
  // The capture may have raised the browser; whatever was in front goes back.
  if (front && front->bundleIdentifier != bundleId) spaces->activate(front->processIdentifier);
  // The capture's failure is reported only after the earlier application is back in front, so an
  // error does not leave the user in another window.
  if (!shot) return error("screenshot failed: " + shot.error());
  return matchOnScreenshot(query, shot->imageData, captureScale(*shot));
}

// Recognised positions are in image pixels; scale turns them into window points before they are
// stored.
json FindEngine::matchOnScreenshot(const std::string& query, std::string_view image, double scale) {
  auto recognised = environment_.recognize ? environment_.recognize(image) : std::vector<OCRElement>{};
  if (recognised.empty()) return error("no text found on screen");
  auto ranked = environment_.rank(query, recognised, kMatchLimit);
  if (ranked.empty()) return noMatch(query, recognised);
  json results = json::array();
  Cache found;
  for (const auto& [element, score] : ranked) {
    // Answer and cache are filled in the same pass, so entry n of the results belongs to hit n.
    // The points themselves are not part of the answer.
    results.push_back({{"text", element.text}});
    // The centre of the text is kept rather than its corner: a centre at pixel 640 with scale 2 is
    // stored as 320.
    found.hits.push_back({element.text, windowPoint(element.centerX(), scale), windowPoint(element.centerY(), scale)});
  }
  remember(std::move(found));
  Log::info("find", "OCR: '" + query + "' → " + std::to_string(ranked.size()) + " results, top='" +
                        ranked.front().first.text + "'");
  return {{"status", "found"}, {"intent", query}, {"results", std::move(results)}};
}

json FindEngine::findInDOM(const std::string& query, const std::string& bundleId) {
  json page = ScriptInjector::executeJavaScript(pageProgram("page_text_walk"), browserName(bundleId));
  if (auto failure = base::textField(page, "error")) return error(*failure);
  auto items = page.find("items");
  if (items == page.end() || !items->is_array()) return error("failed to read page elements");
  // One entry that is not an object rejects the whole reply, before any field is read from it.
  for (const auto& item : *items)
    if (!item.is_object()) return error("failed to read page elements");
  if (items->empty()) return error("no visible elements on page");
  int offset = static_cast<int>(base::integerField(page, "chromeOffsetY").value_or(0));

  std::vector<OCRElement> candidates;
  for (const auto& item : *items) {
    auto text = base::textField(item, "t");
    auto x = base::integerField(item, "x");
    auto y = base::integerField(item, "y");
    // An item lacking its text or either coordinate is left out. Width and height are zero because
    // x and y already name the point wanted, and the 1.0 is there since nothing was recognised
    // from an image.
    if (text && x && y) candidates.emplace_back(*text, 1.0f, *x, *y, 0, 0);
  }
  auto ranked = environment_.rank(query, candidates, kMatchLimit);
  if (ranked.empty()) return noMatch(query, candidates);

  // Ranking hands back elements that have no type, so the type is found again through the text.
  auto types = typeByText(*items);
  json results = json::array();
  // These points stay as the page gave them, with no scaling, and the offset is stored beside
  // them.
  Cache found{{}, offset};
  for (const auto& [element, score] : ranked) {
    json entry = {{"text", element.text}};
    if (auto type = types.find(element.text); type != types.end()) entry["type"] = type->second;
    results.push_back(std::move(entry));
    found.hits.push_back({element.text, static_cast<int>(element.x), static_cast<int>(element.y)});
  }
  Log::info("find", "DOM: '" + query + "' → " + std::to_string(ranked.size()) + " results, top='" +
                        ranked.front().first.text + "'");
  // The page's offset is kept only beside the entries it belongs to.
  remember(std::move(found));
  return {{"status", "found"}, {"intent", query}, {"results", std::move(results)}};
}

// When a text occurs twice the later type wins: "Save" first as a link and then as a button is
// reported as a button for both.
std::map<std::string, std::string> FindEngine::typeByText(const json& items) {
  std::map<std::string, std::string> types;
  if (!items.is_array()) return types;
  for (const auto& item : items) {
    auto text = base::textField(item, "t");
    auto type = base::textField(item, "type");
    if (text && type) types[*text] = *type;
  }
  return types;
}

// Works apart from find: it neither reads nor changes the cached hits, and the script's reply is
// returned as it came, errors included.
json FindEngine::locateClickableText(const std::string& query, const std::string& bundleId) {
  // The target browser's front tab: the page the user sees is the one meant.
  return ScriptInjector::executeJavaScript(pageProgram("click_text", {query}), browserName(bundleId));
}

}  // namespace vexa
