/*
 * Holds one global hot key as passive grabs on the root window and reports its presses to a
 * handler. Installing the handler opens the connection, which registering needs; the owner then
 * watches the descriptor and calls readPending, which runs the handler on the calling thread.
 * Registering replaces the earlier grab, and removing the handler releases the grab before closing
 * the connection.
 */
#include "platform/linux/x11_hot_keys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <string>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_windows.h"

namespace vexa::platform {
namespace {

// Num Lock sits on whichever modifier the keyboard map gives it.
unsigned numLockMask(Display* display) {
  // Zero when no key makes Num Lock. Unused slots in the modifier map are zero too, so the loop
  // must not search for it.
  KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  // The map has eight rows, one per modifier bit: Num Lock in row 4 gives 1 << 4, which is
  // Mod2Mask.
  unsigned mask = 0;
  for (int modifier = 0; map && numLock && modifier < 8; ++modifier)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) mask = 1u << modifier;
  if (map) XFreeModifiermap(map);
  return mask;
}

unsigned x11Modifiers(std::uint32_t modifiers) {
  return (modifiers & HotKeyCombo::control ? ControlMask : 0) | (modifiers & HotKeyCombo::alt ? Mod1Mask : 0) |
         (modifiers & HotKeyCombo::shift ? ShiftMask : 0);
}

}  // namespace

X11HotKeys::~X11HotKeys() { removeHandler(); }

Result<void> X11HotKeys::installHandler(Handler handler) {
  removeHandler();
  display_ = x11::openDisplay();
  if (!display_) {
    const char* name = std::getenv("DISPLAY");
    return Error{std::string("cannot open the X display ") + (name && *name ? name : "(DISPLAY is not set)")};
  }
  handler_ = std::move(handler);
  return {};
}

void X11HotKeys::removeHandler() {
  unregisterHotKey();
  if (display_) XCloseDisplay(display_);
  display_ = nullptr;
  handler_ = nullptr;
}

Result<void> X11HotKeys::registerHotKey(HotKeyId id, HotKeyCombo combo) {
  if (!display_) return Error{"no X display"};
  unregisterHotKey();
  KeyCode keycode = XKeysymToKeycode(display_, combo.keysym);
  if (keycode == 0) return Error{"no key makes keysym " + std::to_string(combo.keysym)};
  unsigned modifiers = x11Modifiers(combo.modifiers);
  unsigned numLock = numLockMask(display_);
  Window root = DefaultRootWindow(display_);

  int error = 0;
  {
    x11::ErrorTrap trap(display_);
    for (unsigned locks : {0u, unsigned(LockMask), numLock, numLock | LockMask})
      XGrabKey(display_, keycode, modifiers | locks, root, True, GrabModeAsync, GrabModeAsync);
    // XGrabKey reports no result itself; a refusal arrives later as an X error, which this round
    // trip collects.
    error = trap.sync();
  }
  // Set even after a failure, because unregisterHotKey releases what grab_ describes.
  grab_ = Grab{id, keycode, modifiers};
  if (error != 0) {
    // Another client holds at least one variant: give back the ones taken.
    unregisterHotKey();
    // The message is the bare X error code, "10" for BadAccess.
    return Error{std::to_string(error)};
  }
  return {};
}

void X11HotKeys::unregisterHotKey() {
  if (!grab_ || !display_) {
    grab_.reset();
    return;
  }
  unsigned numLock = numLockMask(display_);
  Window root = DefaultRootWindow(display_);
  x11::ErrorTrap trap(display_);
  for (unsigned locks : {0u, unsigned(LockMask), numLock, numLock | LockMask})
    XUngrabKey(display_, grab_->keycode, grab_->modifiers | locks, root);
  trap.sync();
  grab_.reset();
}

int X11HotKeys::eventDescriptor() { return display_ ? ConnectionNumber(display_) : -1; }

void X11HotKeys::readPending() {
  // Presses read while a grab was checked wait in Xlib's queue: drain it all.
  while (display_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // While the hot key is held the grab covers the whole keyboard, so presses of other keys can
    // arrive here too.
    if (event.type != KeyPress || !grab_ || event.xkey.keycode != grab_->keycode) continue;
    // Leaves out the lock bits but keeps Mod4: Control, Alt and Num Lock on Mod2 give 0x1C, masked
    // to 0x0C, which matches; an extra Mod4 does not.
    unsigned held = event.xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
    if (held == grab_->modifiers && handler_) handler_(grab_->id);
  }
}

}  // namespace vexa::platform
