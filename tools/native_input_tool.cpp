// The native-input internal names and the "system" tool's own paste: keys,
// text, clicks, moves, scrolls, drags, the clipboard, menus and windows of
// the attached application.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ax/ax_action_performer.h"
#include "ax/ax_scanner.h"
#include "ax/session_manager.h"
#include "base/error_result.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"
#include "tools/input_targeting.h"
#include "tools/native_input_tool.h"
#include "web/find_engine.h"

namespace vexa::tools {
namespace {

using base::error;

// What the handlers of this family work with.
struct NativeInput {
  // Both are references, so copying this struct into a handler shares the one session and the one
  // find engine.
  SessionManager& session;
  FindEngine& find;
};

// A number cut toward zero; nothing when absent, not a number or out of range.
std::optional<int64_t> truncatedInteger(const json& arguments, const char* key) {
  // A value that reads as an integer is returned without the cast below; a double holds whole
  // numbers exactly only up to 2^53.
  if (auto whole = integerArgument(arguments, key)) return whole;
  auto number = numberArgument(arguments, key);
  // Converting a double outside the range of int64_t is undefined behaviour. The limit lies just
  // below 2^63, about 9.22e18. Inside it 2.9 becomes 2 and -2.9 becomes -2.
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(std::trunc(*number));
}

// Whether what the app has focused is a password field: what is typed into
// it is stored only as a marker.
bool focusedFieldIsSecure(pid_t pid) {
  auto app = platform::get<platform::Accessibility>()->applicationElement(pid);
  auto focused = AXScanner::elementAttribute(app, "AXFocusedUIElement");
  // With no focused element the answer is false, and the text is recorded as sent.
  return focused && AXScanner::stringAttribute(focused, "AXRole") == "AXSecureTextField";
}

// The common path of type_text and press_key, which differ in argument name, pause and the
// function that posts. It posts to the attached app, waits, records the step and answers with what
// changed on screen. A failed post returns before anything is recorded.
json postKeys(const Call& call, const NativeInput& in, const char* argument, const char* tool, double pause,
              ActionError (*post)(const std::string&, pid_t)) {
  auto text = textArgument(call.arguments, argument);
  if (!text) return error(std::string("missing '") + argument + "'");
  auto app = in.session.targetAppSnapshot();
  if (!app) return error(kNoSession);
  if (auto failure = post(*text, app->processIdentifier)) return error(*failure);
  // Gives the app time to react, so that the focus check and the rescan below see the state after
  // the input.
  AXActionPerformer::pause(pause);
  json recorded = call.arguments;
  // Masks only the copy that goes into the recorded flow; the real text has already been posted.
  if (focusedFieldIsSecure(app->processIdentifier)) recorded[argument] = "[REDACTED:secure_field]";
  in.session.recordFlowStep(tool, recorded);
  return in.session.rescanWithDiff();
}

struct ClickOptions {
  std::string button = "left";
  int64_t clicks = 1;
  std::vector<std::string> modifiers;
};

// Starts from the defaults of the struct, so a call that names none of the keys makes one plain
// left click.
ClickOptions clickOptions(const json& a) {
  ClickOptions o;
  if (auto b = textArgument(a, "button")) o.button = *b;
  if (auto c = integerArgument(a, "clicks")) o.clicks = *c;
  if (auto m = textListArgument(a, "modifiers")) o.modifiers = *m;
  return o;
}

// Clicks a place that a find reported. The offset is added to the vertical position only: a hit at
// y 300 with an offset of 80 is clicked at 380. The query and how serve the log line, while the
// answer names the text that was matched.
json clickHit(const FindHit& hit, int offset, pid_t pid, const ClickOptions& o, const std::string& query,
              const char* how) {
  if (auto failure = AXActionPerformer::click(hit.x, hit.y + offset, pid, o.button, o.clicks, o.modifiers))
    return error(*failure);
  AXActionPerformer::pause(0.3);
  Log::info("click", std::string("By text (") + how + "): '" + query + "' → '" + hit.text + "' at (" +
                         std::to_string(hit.x) + ", " + std::to_string(hit.y + offset) +
                         ") chromeOff=" + std::to_string(offset));
  return {{"status", "clicked"}, {"matched", hit.text}};
}

// The last find's entries in the order found, and the offset that belongs
// to them.
std::pair<std::vector<FindHit>, int> lastFind(FindEngine& find) {
  // Hits and offset come from one snapshot. Reading them separately could pair the positions of
  // one find with the offset of another. The texts are moved out of this local copy and not out of
  // the engine.
  auto cache = find.cache();
  std::vector<FindHit> hits;
  for (auto& hit : cache.hits) hits.push_back({std::move(hit.text), hit.x, hit.y});
  return {std::move(hits), cache.chromeOffsetY};
}

bool hasResults(const json& found) {
  auto results = found.find("results");
  // The empty list is ruled out here, because all_of below is true for an empty range.
  if (!found.is_object() || results == found.end() || !results->is_array() || results->empty()) return false;
  // One entry that is no object disqualifies the whole list.
  return std::all_of(results->begin(), results->end(), [](const json& r) { return r.is_object(); });
}

// A text the last find saw is clicked where it saw it; a browser's page is
// otherwise asked to click it, and failing that searched, then its window read.
json clickText(const std::string& text, const std::string& method, const RunningApplication& app,
               const ClickOptions& options, FindEngine& engine) {
  auto [hits, offset] = lastFind(engine);
  // A hit in the cache ends the search, whatever method the call asked for; the page is not
  // consulted.
  if (auto hit = cachedFindMatch(text, hits)) return clickHit(*hit, offset, app.processIdentifier, options, text, "cached");
  std::string bundleId = app.bundleIdentifier.value_or("");
  // Outside a browser there is no page to ask, so a text that the last find did not see cannot be
  // clicked.
  if (!FindEngine::isBrowser(bundleId)) return error("'" + text + "' not found on page");

  // Only this test lowers the method: "Vision" still asks the page's texts below.
  if (base::unicodeLower(method) != "vision") {
    json clicked = engine.locateClickableText(text, bundleId);
    // With "dom" the page's answer is final, an error included. Other methods go on to the
    // searches below after an error.
    if (!clicked.contains("error") || method == "dom") return clicked;
  }
  FindEngine::TargetApp target{app.processIdentifier, app.bundleIdentifier};
  json found;
  // With no method given, a text is tried three ways in turn: a click by the page, a search of the
  // page's texts, and a read of the window. "vision" goes straight to the last of them.
  if (method == "vision") {
    found = engine.findOnScreen(text, target);
  } else {
    found = engine.findInDOM(text, bundleId);
    if (!hasResults(found)) {
      Log::info("click", "DOM click lookup failed for '" + text + "', trying vision OCR");
      found = engine.findOnScreen(text, target);
    }
  }
  if (hasResults(found)) {
    // The search result only says that something was found. The position to click is read back
    // from the engine's cache, together with its offset, and the first entry is taken.
    auto [fresh, freshOffset] = lastFind(engine);
    if (!fresh.empty()) return clickHit(fresh.front(), freshOffset, app.processIdentifier, options, text, "fresh");
  }
  return error("'" + text + "' not found on page");
}

// A text that is not empty takes precedence over coordinates. An empty one counts as absent, so a
// call may send it along with x and y. The answer has "matched" only when a position found by text
// was clicked.
json clickAt(const Call& call, const NativeInput& in) {
  auto& a = call.arguments;
  auto app = in.session.targetAppSnapshot();
  if (!app) return error(kNoSession);
  auto text = textArgument(a, "text");
  if (text && !text->empty())
    return clickText(*text, textArgument(a, "method").value_or(""), *app, clickOptions(a), in.find);
  auto x = integerArgument(a, "x"), y = integerArgument(a, "y");
  // Both coordinates are needed; one alone gets the same error as none.
  if (!x || !y) return error("missing 'text' or 'x'/'y' coordinates");
  auto o = clickOptions(a);
  if (auto failure = AXActionPerformer::click(*x, *y, app->processIdentifier, o.button, o.clicks, o.modifiers))
    return error(*failure);
  // The same wait as after a click by text, so the app can react before the caller's next step.
  AXActionPerformer::pause(0.3);
  return {{"status", "clicked"}};
}

json mouseMove(const Call& call, SessionManager& session) {
  auto app = session.targetAppSnapshot();
  if (!app) return error(kNoSession);
  auto x = integerArgument(call.arguments, "x"), y = integerArgument(call.arguments, "y");
  if (!x || !y) return error("missing 'x' and 'y' coordinates");
  if (auto failure = AXActionPerformer::moveMouse(*x, *y, app->processIdentifier)) return error(*failure);
  // Answers at once with the position that was asked for; the move is followed by no pause and no
  // recorded step.
  return {{"status", "moved"}, {"x", *x}, {"y", *y}};
}

json scrollBy(const Call& call, SessionManager& session) {
  // Fractions are cut toward zero, so 12.7 scrolls by 12. The session is needed here only for
  // recording: the scroll is posted without a process id.
  auto dy = truncatedInteger(call.arguments, "delta_y");
  if (!dy) return error("missing 'delta_y'");
  // A horizontal amount is optional and counts as 0 when it is absent or unusable, while the
  // vertical one is required.
  int64_t dx = truncatedInteger(call.arguments, "delta_x").value_or(0);
  if (auto failure = AXActionPerformer::scroll(*dy, dx)) return error(*failure);
  AXActionPerformer::pause(0.15);
  // The flow keeps the arguments as they were sent; the answer below carries the amounts that were
  // scrolled.
  session.recordFlowStep("scroll", call.arguments);
  return {{"status", "scrolled"}, {"delta_y", *dy}, {"delta_x", dx}};
}

json dragAlong(const Call& call, SessionManager& session) {
  auto& a = call.arguments;
  auto app = session.targetAppSnapshot();
  if (!app) return error(kNoSession);
  auto fx = integerArgument(a, "from_x"), fy = integerArgument(a, "from_y");
  auto tx = integerArgument(a, "to_x"), ty = integerArgument(a, "to_y");
  // One message covers all four, so a call with a single missing coordinate is told about the
  // whole set.
  if (!fx || !fy || !tx || !ty) return error("missing coordinates (from_x, from_y, to_x, to_y)");
  double duration = numberArgument(a, "duration").value_or(0.5);
  // A drag takes the button and the modifiers from these options; the click count is not passed
  // on.
  auto o = clickOptions(a);
  if (auto failure = AXActionPerformer::drag(*fx, *fy, *tx, *ty, app->processIdentifier, o.button, o.modifiers, duration))
    return error(*failure);
  return {{"status", "dragged"}, {"from", {*fx, *fy}}, {"to", {*tx, *ty}}};
}

// Serves both menu_click and menu_hover. They share the checks and the path and differ in the
// performer's function, the status word, and the pause that follows a click.
json menuCommand(const Call& call, SessionManager& session, bool click) {
  auto app = session.targetAppSnapshot();
  if (!app) return error(kNoSession);
  // Here the path must be a list; the text form that menuPath splits is not accepted.
  auto path = textListArgument(call.arguments, "path");
  if (!path) return error("missing 'path' array");
  auto failure = click ? AXActionPerformer::clickMenu(app->processIdentifier, *path)
                       : AXActionPerformer::hoverMenu(app->processIdentifier, *path);
  if (failure) return error(*failure);
  if (!click) return {{"status", "opened"}, {"path", *path}};
  AXActionPerformer::pause(0.3);
  return {{"status", "clicked"}, {"path", *path}};
}

// The way forward from a window that cannot be moved: the attached app can
// be brought to the front; without a display (the input poster knows) the
// automation browser has no window at all, only a page to size.
std::string windowNextStep(const std::string& failure, SessionManager& session) {
  // The attached app is asked about first, so the browser hints appear only when no app is
  // attached.
  if (session.targetAppSnapshot())
    return failure + ". Bring the app to the front with session { action: \"activate\" }, then retry.";
  if (!platform::get<platform::EventPoster>()->canCreateEvents())
    return failure + ". Without a display the browser has none: size its page with web { action: \"emulate\", "
                     "width, height }.";
  return failure + ". Bring the browser to the front with web { action: \"bring_to_front\" }, then retry.";
}

// Ctrl+V into whatever has focus, with the call's text on the clipboard for
// the moment of the keystroke when one is given.
json clipboardPaste(const Call& call) {
  auto poster = platform::get<platform::EventPoster>();
  auto clipboard = platform::get<platform::Clipboard>();
  // Checked before anything is touched, so an unavailable clipboard ends the call without a
  // keystroke.
  if (!clipboard->available()) return error(platform::kClipboardUnavailable);
  auto pressV = [&] {
    if (!poster->canCreateEvents()) return;
    platform::InputEvent down;
    down.type = platform::InputEventType::keyDown;
    down.keyCode = 9;
    down.flags = platform::eventflag::command;
    // The release copies the press, so key and modifier match and only the event type differs.
    platform::InputEvent up = down;
    up.type = platform::InputEventType::keyUp;
    (void)poster->postToSystem(down);
    (void)poster->postToSystem(up);
  };
  if (auto text = textArgument(call.arguments, "text")) {
    // Counts characters as a reader sees them and not bytes. The log gets this number and not the
    // text itself.
    size_t length = base::graphemeCount(*text);
    Log::info("system", "paste with text: " + std::to_string(length) + " chars");
    // Must be read before the clear below, which would lose it.
    auto previous = clipboard->text();
    clipboard->clear();
    if (!clipboard->setText(*text)) return error(platform::kClipboardRefused);
    pressV();
    // The app reads the clipboard when it handles the keystroke, which happens some time after it
    // was posted. Restoring at once could make it paste the earlier text.
    AXActionPerformer::pause(0.3);
    clipboard->clear();
    // When there was no text before, the clipboard stays cleared, so the call's text does not
    // linger on it.
    if (previous) clipboard->setText(*previous);
    return {{"pasted", true}, {"length", length}, {"mode", "with_text"}};
  }
  pressV();
  // Without a text the clipboard is left as it is, and the length is that of what it holds, or 0
  // when it holds no text.
  return {{"pasted", true}, {"length", base::graphemeCount(clipboard->text().value_or(""))}, {"mode", "current_clipboard"}};
}

}  // namespace

// Accepts a path as a list, used as it is, or as one text with separators. "File > Open" is cut at
// position 5 into "File " and " Open" and trimmed to "File" and "Open". The different separators
// may be mixed in one text. With no path at all the result is empty.
std::vector<std::string> menuPath(const json& arguments) {
  if (auto list = textListArgument(arguments, "path")) return *list;
  std::vector<std::string> pieces;
  auto text = textOrEmpty(arguments, "path");
  static const std::string_view separators[] = {"\u2192", ">", "/", "|"};
  size_t start = 0, at = 0;
  auto take = [&](size_t end) {
    // Blank pieces are dropped, so a leading or doubled separator adds no empty menu name.
    if (auto piece = std::string(base::trimmed(std::string_view(text).substr(start, end - start))); !piece.empty())
      pieces.push_back(std::move(piece));
  };
  while (at < text.size()) {
    // Widths are in bytes: the arrow takes three in UTF-8, the others one. Stepping by single
    // bytes is sound, because no separator can begin in the middle of another UTF-8 character.
    size_t width = 0;
    for (auto separator : separators)
      if (std::string_view(text).substr(at).starts_with(separator)) width = separator.size();
    if (width == 0) {
      ++at;
      continue;
    }
    take(at);
    at += width;
    start = at;
  }
  // The piece after the last separator has nothing behind it to trigger the cut, so it is taken
  // here. A text without separators becomes one piece this way.
  take(text.size());
  return pieces;
}

// The handlers keep references to the session and the find engine, so both must outlive the
// registry's use of these handlers.
void registerNativeInputHandlers(HandlerRegistry& registry, SessionManager& session, FindEngine& find) {
  // Captured by value in the handlers below: this local is gone when the function returns, while
  // the objects it refers to remain.
  NativeInput in{session, find};
  registry.add("type_text", [in](const Call& call) {
    return postKeys(call, in, "text", "type_text", 0.2, &AXActionPerformer::typeText);
  });
  registry.add("press_key", [in](const Call& call) {
    return postKeys(call, in, "key", "press_key", 0.3, &AXActionPerformer::pressKey);
  });
  registry.add("click_at", [in](const Call& call) { return clickAt(call, in); });
  registry.add("mouse_move", [&session](const Call& call) { return mouseMove(call, session); });
  registry.add("scroll", [&session](const Call& call) { return scrollBy(call, session); });
  registry.add("drag", [&session](const Call& call) { return dragAlong(call, session); });
  registry.add("get_clipboard", [](const Call&) {
    // The clipboard handlers work without an attached app, so they do not ask for a session.
    auto text = AXActionPerformer::getClipboard();
    if (!text) return error(text.error());
    return json{{"text", *text}};
  });
  registry.add("set_clipboard", [](const Call& call) {
    auto text = textArgument(call.arguments, "text");
    if (!text) return error("missing 'text'");
    if (auto failure = AXActionPerformer::setClipboard(*text)) return error(*failure);
    return json{{"status", "copied"}, {"length", base::graphemeCount(*text)}};
  });
  registry.add("list_menus", [&session](const Call& call) {
    auto app = session.targetAppSnapshot();
    if (!app) return error(kNoSession);
    // An empty path is passed on as it is and draws no error here, unlike in the click and hover
    // handlers.
    return json{{"menus", AXActionPerformer::listMenus(app->processIdentifier, menuPath(call.arguments))}};
  });
  registry.add("menu_click", [&session](const Call& call) { return menuCommand(call, session, true); });
  registry.add("menu_hover", [&session](const Call& call) { return menuCommand(call, session, false); });
  registry.add("get_windows", [&session](const Call&) {
    // The window handlers take their process from windowTargetPID and not from the attached app's
    // snapshot, so they can have a target while no app is attached. That is the case
    // windowNextStep answers with the browser hints.
    auto pid = windowTargetPID(session);
    if (!pid) return error(kNoSession);
    return json{{"windows", AXActionPerformer::listWindows(*pid)}};
  });
  registry.add("set_window_frame", [&session](const Call& call) {
    auto pid = windowTargetPID(session);
    if (!pid) return error(kNoSession);
    auto& a = call.arguments;
    // Each of the four values may be absent and is then handed on as an empty optional, so a call
    // can name just some of them.
    if (auto failure = AXActionPerformer::setWindowFrame(*pid, integerArgument(a, "x"), integerArgument(a, "y"),
                                                         integerArgument(a, "width"), integerArgument(a, "height")))
      return error(windowNextStep(*failure, session));
    return json{{"status", "resized"}};
  });
  // Needs neither session nor find engine, so the function itself is registered without a wrapping
  // lambda.
  registry.add("system.clipboard_paste", clipboardPaste);
}

}  // namespace vexa::tools
