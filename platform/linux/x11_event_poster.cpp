/*
 * Replays input events on an X connection opened with the poster and used under one lock. A post
 * for a process passes a focus check first; a post to the system goes straight to injection.
 * Injection turns key, pointer and wheel events into fake XTest events: a key press with text is
 * typed character by character, one without is looked up by its key code. Two things carry over
 * between events: whether the last key press was typed as text, and which modifiers a mouse press
 * left held.
 */
#include "platform/linux/x11_event_poster.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/linux/x11_windows.h"

namespace vexa::platform {
namespace {

// ANSI virtual key codes -> X keysyms. The Command key is Control here.
const std::map<uint16_t, KeySym>& keysyms() {
  // A code missing from this table, with no text in its event, injects nothing.
  static const std::map<uint16_t, KeySym> table = {
      {0, XK_a},  {1, XK_s},  {2, XK_d},  {3, XK_f},  {4, XK_h},  {5, XK_g},  {6, XK_z},  {7, XK_x},  {8, XK_c},
      {9, XK_v},  {11, XK_b}, {12, XK_q}, {13, XK_w}, {14, XK_e}, {15, XK_r}, {16, XK_y}, {17, XK_t}, {18, XK_1},
      {19, XK_2}, {20, XK_3}, {21, XK_4}, {22, XK_6}, {23, XK_5}, {25, XK_9}, {26, XK_7}, {28, XK_8}, {29, XK_0},
      {31, XK_o}, {32, XK_u}, {34, XK_i}, {35, XK_p}, {36, XK_Return}, {37, XK_l}, {38, XK_j}, {40, XK_k},
      {45, XK_n}, {46, XK_m}, {48, XK_Tab}, {49, XK_space}, {51, XK_BackSpace}, {53, XK_Escape},
      {55, XK_Control_L}, {56, XK_Shift_L}, {58, XK_Alt_L}, {59, XK_Control_L},
      {96, XK_F5}, {97, XK_F6}, {99, XK_F3}, {118, XK_F4}, {120, XK_F2}, {122, XK_F1},
      {123, XK_Left}, {124, XK_Right}, {125, XK_Down}, {126, XK_Up},
  };
  return table;
}

constexpr int kPixelsPerWheelClick = 40;
constexpr auto kFocusWait = std::chrono::milliseconds(3000);

// Decodes UTF-8 by lead byte, without validating it. The lead byte gives the number of bytes that
// follow and keeps its low bits; each later byte adds six. For C3 A9, extra is 1, C3 & 1F is 3,
// and (3 << 6) | 29 gives E9. A sequence cut short by the end of the text yields the bits read so
// far.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

// Latin-1 characters have keysyms equal to their code points; others get the Unicode form, so
// U+20AC becomes 0x010020AC. Control characters need the named keys, since their code points are
// not keysyms.
KeySym keysymFor(char32_t cp) {
  if (cp == '\n' || cp == '\r') return XK_Return;
  if (cp == '\t') return XK_Tab;
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000 | cp;
}

}  // namespace

X11EventPoster::X11EventPoster() {
  display_ = x11::openDisplay();
  if (!display_) return;
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(display_, &minCode, &maxCode);
  KeySym* map = XGetKeyboardMapping(display_, minCode, maxCode - minCode + 1, &perCode);
  for (int code = minCode; code <= maxCode && map; ++code) {
    bool empty = true;
    // The map holds perCode symbols for each keycode in a row, starting at minCode: with minCode 8
    // and perCode 7, keycode 10 owns entries 14 to 20. A keycode is spare only if its whole row is
    // NoSymbol.
    for (int i = 0; i < perCode; ++i) empty = empty && map[(code - minCode) * perCode + i] == NoSymbol;
    if (empty) scratchKeycodes_.push_back(static_cast<unsigned char>(code));
  }
  if (map) XFree(map);
}

X11EventPoster::~X11EventPoster() {
  if (!display_) return;
  // Give back the keycodes borrowed for typing, so the keymap ends as it began.
  size_t used = std::min(nextScratch_, scratchKeycodes_.size());
  // nextScratch_ counts borrowings, not keycodes, and runs past the pool once it wraps: with 10
  // spare keycodes, 3 borrowings restore 3 and 25 restore 10.
  for (size_t i = 0; i < used; ++i) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display_, scratchKeycodes_[i], 1, &none, 1);
  }
  XCloseDisplay(display_);
}

bool X11EventPoster::canCreateEvents() { return display_ != nullptr; }

// Succeeds only once the focused client is one of the process's windows. The caller holds mutex_
// and has checked display_. The window list is read once, so a window opened during the wait does
// not count.
Result<void> X11EventPoster::ensureFocus(pid_t pid) {
  auto windows = x11::windowsOfProcess(display_, pid);
  if (windows.empty()) return Error{"no window of pid " + std::to_string(pid) + " to send input to"};
  auto focusedOurs = [&] {
    Window focused = x11::focusedClient(display_);
    return std::find(windows.begin(), windows.end(), focused) != windows.end();
  };
  if (focusedOurs()) return {};
  x11::activate(display_, windows.back());  // the topmost of its windows
  auto deadline = std::chrono::steady_clock::now() + kFocusWait;
  // Activation is only a request to the window manager, so the focus is polled every 25 ms until
  // it arrives or kFocusWait runs out.
  while (std::chrono::steady_clock::now() < deadline) {
    XSync(display_, False);
    if (focusedOurs()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return Error{"could not give pid " + std::to_string(pid) +
               " the keyboard focus; input refused so that it cannot reach another application"};
}

Result<void> X11EventPoster::postToProcess(pid_t pid, const InputEvent& event) {
  // Held from the focus check through the injection, so no other post on this object can move the
  // focus or mix its events in between.
  std::lock_guard lock(mutex_);
  if (!display_) return Error{"no X display to post input to"};
  if (auto focused = ensureFocus(pid); !focused) return focused;
  inject(event);
  return {};
}

Result<void> X11EventPoster::postToSystem(const InputEvent& event) {
  std::lock_guard lock(mutex_);
  if (!display_) return Error{"no X display to post input to"};
  inject(event);
  return {};
}

// Presses and releases one key that produces the keysym, with no modifiers of its own.
void X11EventPoster::tapKeysym(unsigned long keysym) {
  KeyCode code = XKeysymToKeycode(display_, keysym);
  // XKeysymToKeycode also finds symbols that need Shift. On a US layout '!' gives the key of '1',
  // and a bare tap would type '1', so only a symbol on the unshifted level of the first group is
  // tapped directly.
  if (code && XkbKeycodeToKeysym(display_, code, 0, 0) == keysym) {
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    return;
  }
  if (scratchKeycodes_.empty()) return;
  // Borrow keycodes in turn, so a client still reading an earlier event
  // never sees its keycode remapped under it.
  unsigned char scratch = scratchKeycodes_[nextScratch_++ % scratchKeycodes_.size()];
  KeySym sym = keysym;
  XChangeKeyboardMapping(display_, scratch, 1, &sym, 1);
  // The new mapping must be in force before the press, because clients translate a keycode through
  // the keymap.
  XSync(display_, False);
  XTestFakeKeyEvent(display_, scratch, True, CurrentTime);
  XTestFakeKeyEvent(display_, scratch, False, CurrentTime);
  XSync(display_, False);
}

void X11EventPoster::typeText(const std::string& text) {
  for (char32_t cp : codePoints(text)) tapKeysym(keysymFor(cp));
}

// Presses or releases the left-hand key for each flag set. A release must get the same flags as
// its press, or a modifier stays down.
void X11EventPoster::setModifiers(uint64_t flags, bool down) {
  const std::pair<uint64_t, KeySym> keys[] = {{eventflag::command, XK_Control_L},
                                              {eventflag::control, XK_Control_L},
                                              {eventflag::shift, XK_Shift_L},
                                              {eventflag::option, XK_Alt_L}};
  for (auto& [flag, sym] : keys)
    if (flags & flag)
      if (KeyCode code = XKeysymToKeycode(display_, sym)) XTestFakeKeyEvent(display_, code, down, CurrentTime);
}

// Translates one event into XTest requests; the caller holds mutex_ and has checked display_.
void X11EventPoster::inject(const InputEvent& e) {
  auto moveTo = [&] {
    // Screen -1 means the one the pointer is on; fractions of a pixel are cut off.
    XTestFakeMotionEvent(display_, -1, static_cast<int>(e.location.x), static_cast<int>(e.location.y), CurrentTime);
  };
  unsigned int button = e.button == MouseButton::right ? 3 : 1;
  switch (e.type) {
    case InputEventType::keyDown:
      // Text wins over the key code. It is tapped in full on the way down, so the flag tells the
      // matching keyUp to release nothing.
      lastDownTyped_ = !e.text.empty();
      if (lastDownTyped_) {
        typeText(e.text);
      } else if (auto it = keysyms().find(e.keyCode); it != keysyms().end()) {
        if (KeyCode code = XKeysymToKeycode(display_, it->second)) XTestFakeKeyEvent(display_, code, True, CurrentTime);
      }
      break;
    case InputEventType::keyUp:
      if (lastDownTyped_) {
        lastDownTyped_ = false;  // the typed text was pressed and released already
      } else if (auto it = keysyms().find(e.keyCode); it != keysyms().end()) {
        if (KeyCode code = XKeysymToKeycode(display_, it->second)) XTestFakeKeyEvent(display_, code, False, CurrentTime);
      }
      break;
    case InputEventType::mouseMoved:
    case InputEventType::leftMouseDragged:
    case InputEventType::rightMouseDragged:
      moveTo();
      break;
    case InputEventType::leftMouseDown:
    case InputEventType::rightMouseDown:
      moveTo();
      // Mouse events carry modifiers as flags; X needs the keys held.
      setModifiers(e.flags, true);
      // Kept so that the button's release lets go of what was pressed here, whatever flags the
      // release event carries.
      mouseModifiersHeld_ = e.flags;
      XTestFakeButtonEvent(display_, button, True, CurrentTime);
      break;
    case InputEventType::leftMouseUp:
    case InputEventType::rightMouseUp:
      moveTo();
      // The button goes up before the modifiers, so the application still sees them held when the
      // click ends.
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
      setModifiers(mouseModifiersHeld_, false);
      mouseModifiersHeld_ = 0;
      break;
    case InputEventType::scrollWheel: {
      // Whole clicks, but at least one for a nonzero delta so that small scrolls are not lost: 100
      // gives 2, 10 gives 1, 0 gives none.
      auto clicks = [](int32_t delta) { return delta == 0 ? 0 : std::max(1, std::abs(delta) / kPixelsPerWheelClick); };
      // Positive deltas scroll up and left, as a wheel turned towards the user.
      unsigned int vertical = e.wheelVertical > 0 ? 4 : 5, horizontal = e.wheelHorizontal > 0 ? 6 : 7;
      for (int i = 0; i < clicks(e.wheelVertical); ++i) {
        // X has no wheel events; a click of the wheel is a press and release of buttons 4 to 7.
        XTestFakeButtonEvent(display_, vertical, True, CurrentTime);
        XTestFakeButtonEvent(display_, vertical, False, CurrentTime);
      }
      for (int i = 0; i < clicks(e.wheelHorizontal); ++i) {
        XTestFakeButtonEvent(display_, horizontal, True, CurrentTime);
        XTestFakeButtonEvent(display_, horizontal, False, CurrentTime);
      }
      break;
    }
  }
  // Sends what Xlib has buffered and waits until the server has processed it, so a post does not
  // return with its events still queued here.
  XSync(display_, False);
}

}  // namespace vexa::platform
