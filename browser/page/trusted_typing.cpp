/*
 * Types text, presses single keys, fills fields and pastes in a browser tab by sending DevTools
 * input commands. For typing, a page script focuses the field, the old text is cleared if asked,
 * and each Unicode scalar then goes out as a key press and release. The number of scalars sent
 * decides whether the answer is a full one or says where the text was cut. Filling inserts the
 * value in one piece and reads the field back to judge success. Clearing keys act on whatever has
 * the focus, so focusing has to come first.
 */
#include <array>
#include <optional>
#include <string_view>
#include <thread>

#include "base/error_result.h"
#include "base/text.h"
#include "base/unicode_forms.h"
#include "browser/runtime_values.h"
#include "browser/trusted_input.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "resources/resource.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// Neither pasting nor activating a tab reads back an effect; each waits a fixed time before it
// reports success.
constexpr auto kAfterPaste = 200ms;
constexpr auto kAfterActivation = 150ms;

using base::error;

// Deletes a selection, or the character before the caret.
void sendBackspace(CDPClient& client) {
  // The selection has to exist already: in typeKeys the focus script is told to make it, in
  // sendClearingKeys Control+A does.
  for (const char* type : {"keyDown", "keyUp"})
    client.send("Input.dispatchKeyEvent",
                json{{"type", type}, {"key", "Backspace"}, {"code", "Backspace"}, {"windowsVirtualKeyCode", 8}});
}

// The physical key's DOM name and its Windows virtual key code, as key events carry them.
struct KeyCode {
  std::string code;
  int vk = 0;
};

// The key of a US keyboard that types the scalar, for letters, digits and the space.
std::optional<KeyCode> keyCodeOf(std::string_view scalar) {
  // The size is in bytes. A scalar outside ASCII takes two to four bytes in UTF-8 and leaves here,
  // so the code below can work on a single char.
  if (scalar.size() != 1) return std::nullopt;
  char c = scalar[0];
  if (c >= 'A' && c <= 'Z') return KeyCode{std::string("Key") + c, c};
  // Virtual key codes of letters are those of the capitals: 'b' is 98, less 32 gives 66, the same
  // key as 'B'. The case is carried by the event's text alone.
  if (c >= 'a' && c <= 'z') return KeyCode{std::string("Key") + static_cast<char>(c - 32), c - 32};
  if (c >= '0' && c <= '9') return KeyCode{std::string("Digit") + c, c};
  if (c == ' ') return KeyCode{"Space", 32};
  // Signs such as '?' have no entry and are typed without a key code; their text still reaches the
  // field.
  return std::nullopt;
}

// `text` is set only for keys that enter a character. pressKey chooses the type of event by it.
struct KeySpec {
  std::string_view name;
  std::string_view key;
  std::string_view code;
  int vk;
  std::optional<std::string_view> text;
};

// Names are matched exactly, including case. "Return" and "Esc" are second names for "Enter" and
// "Escape" and send the same events.
constexpr std::array<KeySpec, 16> kNamedKeys = {{
    {"Enter", "Enter", "Enter", 13, "\r"},
    {"Return", "Enter", "Enter", 13, "\r"},
    {"Tab", "Tab", "Tab", 9, std::nullopt},
    {"Escape", "Escape", "Escape", 27, std::nullopt},
    {"Esc", "Escape", "Escape", 27, std::nullopt},
    {"Backspace", "Backspace", "Backspace", 8, std::nullopt},
    {"Delete", "Delete", "Delete", 46, std::nullopt},
    {"ArrowUp", "ArrowUp", "ArrowUp", 38, std::nullopt},
    {"ArrowDown", "ArrowDown", "ArrowDown", 40, std::nullopt},
    {"ArrowLeft", "ArrowLeft", "ArrowLeft", 37, std::nullopt},
    {"ArrowRight", "ArrowRight", "ArrowRight", 39, std::nullopt},
    {"Home", "Home", "Home", 36, std::nullopt},
    {"End", "End", "End", 35, std::nullopt},
    {"PageUp", "PageUp", "PageUp", 33, std::nullopt},
    {"PageDown", "PageDown", "PageDown", 34, std::nullopt},
    {"Space", " ", "Space", 32, " "},
}};

}  // namespace

// Returns how many scalars had their press sent, which may be fewer than the text has. The caller
// passes that number to partlyTyped to find out what is left.
size_t TrustedInput::typeViaKeyEvents(CDPClient& client, const std::string& text) {
  size_t typed = 0;
  for (const auto& scalar : base::unicodeScalars(text)) {
    json down = {{"type", "keyDown"}, {"key", scalar}, {"text", scalar}, {"unmodifiedText", scalar}};
    json up = {{"type", "keyUp"}, {"key", scalar}};
    if (auto code = keyCodeOf(scalar)) {
      for (json* event : {&down, &up}) {
        (*event)["code"] = code->code;
        (*event)["windowsVirtualKeyCode"] = code->vk;
        (*event)["nativeVirtualKeyCode"] = code->vk;
      }
    }
    // A key whose press went out reaches the field, the one that opened a
    // dialog too, once the dialog lets the page go on.
    auto pressed = deliver(client, "Input.dispatchKeyEvent", down);
    // Three ways to stop. A press that was not sent is not counted. One that was sent but given up
    // on is counted, because the character will still arrive. A release without an answer leaves
    // the count as it is. With "hello" and a dialog opened by the first key, the result is 1.
    if (pressed == Delivery::notSent) return typed;
    ++typed;
    if (pressed == Delivery::givenUp) return typed;
    if (deliver(client, "Input.dispatchKeyEvent", up) != Delivery::answered) return typed;
  }
  return typed;
}

std::optional<json> TrustedInput::partlyTyped(const std::string& text, size_t scalarsTyped) {
  auto scalars = base::unicodeScalars(text);
  // Nothing was cut, which includes an empty text, where 0 of 0 scalars were typed.
  if (scalarsTyped >= scalars.size()) return std::nullopt;
  std::string typed, rest;
  // The count is in scalars while "length" is in graphemes. "hello" cut after 1 gives "h", "ello"
  // and length 1. The cut may fall inside a grapheme, between a letter and its combining accent.
  for (size_t i = 0; i < scalars.size(); ++i) (i < scalarsTyped ? typed : rest) += scalars[i];
  return json{{"length", base::graphemeCount(typed)}, {"typed", typed}, {"not_typed", rest}};
}

// Modifier 2 is Control, so this is Control+A and then Backspace. It empties whatever field has
// the focus.
void TrustedInput::sendClearingKeys(CDPClient& client) {
  client.send("Input.dispatchKeyEvent",
              json{{"type", "keyDown"}, {"key", "a"}, {"code", "KeyA"}, {"windowsVirtualKeyCode", 65}, {"modifiers", 2}});
  client.send("Input.dispatchKeyEvent",
              json{{"type", "keyUp"}, {"key", "a"}, {"code", "KeyA"}, {"windowsVirtualKeyCode", 65}});
  sendBackspace(client);
}

json TrustedInput::fillViaTrustedInput(CDPClient& client, int64_t elementId, const std::string& value) {
  // The scripts are looked up on the first call and kept for later ones.
  static const std::string focus(resources::resource("page-agent/insert_focus.js"));
  static const std::string notify(resources::resource("page-agent/input_events.js"));
  static const std::string verify(resources::resource("page-agent/field_value.js"));
  auto focused = resultObject(callInAgentWorld(client, focus, json::array({elementId})));
  if (!focused || !focused->is_object()) return json{{"status", "fallback_failed"}, {"reason", "focus_call_failed"}};
  if (auto reason = base::textField(*focused, "error")) return json{{"status", "fallback_failed"}, {"reason", *reason}};
  auto editable = focused->find("ce");
  // A field reported as content-editable keeps its text, since Control+A there could take in more
  // than the field. A missing or non-boolean "ce" counts as an ordinary field, which is cleared.
  if (!(editable != focused->end() && editable->is_boolean() && editable->get<bool>())) sendClearingKeys(client);
  // The whole value goes in at once without key events, so a page that cancels typed keys does not
  // stop it.
  client.send("Input.insertText", json{{"text", value}});
  // The page's listeners are told before the read-back, so a page that rewrites its value on input
  // has done so by the time it is compared.
  callInAgentWorld(client, notify, json::array({elementId}));

  auto verified = resultObject(callInAgentWorld(client, verify, json::array({elementId})));
  auto actual = verified && verified->is_object() ? base::textField(*verified, "actual") : std::nullopt;
  if (!actual) return json{{"status", "fallback_failed"}, {"reason", "verify_call_failed"}};
  // Composed and decomposed forms count as equal: "e" with U+0301 matches a field that stored
  // U+00E9. A byte comparison would report a failure.
  if (base::canonicallyEquivalent(*actual, value))
    return json{{"status", "filled"}, {"value", value}, {"transport", "cdp-input-fallback"}};
  return json{{"status", "fallback_failed"}, {"actual", *actual}};
}

json TrustedInput::typeKeys(const std::string& text, const std::optional<std::string>& selector, bool clear) {
  static const std::string selectorFocus(resources::resource("page-agent/selector_focus.js"));
  static const std::string selectFocused(resources::resource("page-agent/select_focused_text.js"));
  auto client = connectedClient();
  if (!client) return error("CDP not connected");
  // The scripts below run in the agent's world, which has to be set up in the current document
  // first.
  link_.agentWorld.ensurePageAgent();
  json focus = json::object();
  // An empty selector is treated like none: the keys go to whatever has the focus.
  if (selector && !selector->empty()) {
    auto answer = resultObject(callInAgentWorld(*client, selectorFocus, json::array({*selector, clear})));
    // Keys typed without the field's focus would land wherever the focus happened to be.
    if (!answer || !answer->is_object())
      return error("Could not focus the element matching " + jsStringLiteral(*selector) + "; nothing was typed");
    if (auto message = base::textField(*answer, "error")) return error(*message);
    focus = *answer;
    if (clear) sendBackspace(*client);
  } else if (clear) {
    // No Backspace follows here, because the first typed character replaces the selected text.
    callInAgentWorld(*client, selectFocused);
  }
  size_t typed = typeViaKeyEvents(*client, text);
  json answer = {{"status", "typed"}, {"length", base::graphemeCount(text)}, {"transport", "cdp-input"}, {"focus", focus}};
  // A cut overwrites "length" with the count of what went in and adds the typed and untyped parts,
  // so a caller can continue with "not_typed".
  if (auto cut = partlyTyped(text, typed)) {
    answer.update(*cut);
    answer["status"] = "partly_typed";
  }
  return answer;
}

json TrustedInput::pressKey(const std::string& name, bool shift) {
  auto client = connectedClient();
  if (!client) return error("CDP not connected");
  // 8 is Shift in the DevTools modifier mask.
  int mask = shift ? 8 : 0;
  json pressed = {{"status", "pressed"}, {"key", name}, {"transport", "cdp-input"}};
  for (const auto& spec : kNamedKeys) {
    if (spec.name != name) continue;
    // A key without text is sent as rawKeyDown, which enters no character; Enter and Space need
    // keyDown with their text to have their usual effect.
    json down = {{"type", spec.text ? "keyDown" : "rawKeyDown"},
                 {"key", spec.key},
                 {"code", spec.code},
                 {"windowsVirtualKeyCode", spec.vk},
                 {"nativeVirtualKeyCode", spec.vk},
                 {"modifiers", mask}};
    if (spec.text) down["text"] = down["unmodifiedText"] = *spec.text;
    client->send("Input.dispatchKeyEvent", down);
    client->send("Input.dispatchKeyEvent", json{{"type", "keyUp"},
                                                {"key", spec.key},
                                                {"code", spec.code},
                                                {"windowsVirtualKeyCode", spec.vk},
                                                {"nativeVirtualKeyCode", spec.vk},
                                                {"modifiers", mask}});
    return pressed;
  }
  // A name outside the table may still be one visible character, possibly of several scalars. It
  // is inserted as text, so the page sees no key event for it, and Shift turns into upper case.
  if (base::graphemeCount(name) == 1) {
    client->send("Input.insertText", json{{"text", shift ? base::unicodeUpper(name) : name}});
    return pressed;
  }
  return error("Unsupported key: " + name);
}

json TrustedInput::paste(const std::string& text) {
  auto client = connectedClient();
  if (!client) return error("CDP not connected");
  // Without a display the browser's clipboard is its own, which nothing
  // here can write: pressing the keys would paste whatever it held.
  auto clipboard = platform::isInstalled<platform::Clipboard>() ? platform::get<platform::Clipboard>() : nullptr;
  // Both a missing clipboard and one that cannot be reached end here, before any key is sent.
  if (!clipboard || !clipboard->available()) return error(platform::kClipboardUnavailable);
  clipboard->clear();
  if (!clipboard->setText(text)) return error(platform::kClipboardRefused);
  for (const char* type : {"keyDown", "keyUp"})
    client->send("Input.dispatchKeyEvent", json{{"type", type},
                                                {"modifiers", 2},
                                                {"key", "v"},
                                                {"code", "KeyV"},
                                                {"keyCode", 86},
                                                {"windowsVirtualKeyCode", 86}});
  std::this_thread::sleep_for(kAfterPaste);
  return json{{"status", "pasted"}, {"length", base::graphemeCount(text)}};
}

json TrustedInput::bringToFront() {
  auto tab = link_.session.currentTab();
  // The connection is checked before the target, so a disconnected session reports that even when
  // it has no target either.
  if (!tab.client || !tab.client->isConnected()) return error("CDP not connected");
  if (!tab.targetId) return error("no current CDP target");
  tab.client->send("Target.activateTarget", json{{"targetId", *tab.targetId}});
  std::this_thread::sleep_for(kAfterActivation);
  return json{{"status", "activated"}, {"target_id", *tab.targetId}};
}

}  // namespace vexa
