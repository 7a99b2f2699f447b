/*
 * Turns typed text and key combinations into key-down and key-up events posted to one process.
 * Both paths build events with keyEvent and send them through postEvent. Typing puts the character
 * itself in the event's text, while a combination relies on key codes and modifier flags. A
 * combination presses its modifiers first, then the key, and releases the modifiers in reverse
 * order.
 */
#include <map>

#include "ax/ax_action_performer.h"
#include "base/text.h"
#include "platform/platform.h"

namespace vexa {

using platform::InputEvent;
using platform::InputEventType;

namespace {

constexpr uint16_t kSpaceKey = 49;
constexpr uint16_t kKeyA = 0;

struct Modifier {
  uint16_t keyCode;
  uint64_t flag;
};

// Matching is exact, so pressKey lowercases its input first. An empty result tells it that the
// piece is a key name.
std::optional<Modifier> keyboardModifier(const std::string& name) {
  if (name == "cmd" || name == "command") return Modifier{55, platform::eventflag::command};
  if (name == "shift") return Modifier{56, platform::eventflag::shift};
  if (name == "alt" || name == "option") return Modifier{58, platform::eventflag::option};
  if (name == "ctrl" || name == "control") return Modifier{59, platform::eventflag::control};
  return std::nullopt;
}

InputEvent keyEvent(InputEventType type, uint16_t code, uint64_t flags = 0) {
  InputEvent e;
  e.type = type;
  e.keyCode = code;
  e.flags = flags;
  return e;
}

// Each piece of the text between boundaries of user-perceived characters.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  std::string rest = text;
  while (!rest.empty()) {
    std::string first = base::graphemePrefix(rest, 1);
    // The prefix is measured in bytes, so an emoji of four UTF-8 bytes is cut off whole. An empty
    // prefix must end the loop, since erasing nothing would repeat it forever.
    if (first.empty()) break;
    out.push_back(first);
    rest.erase(0, first.size());
  }
  return out;
}

}  // namespace

std::optional<uint16_t> AXActionPerformer::keyCode(const std::string& name) {
  // Virtual key codes of the ANSI (US) layout.
  static const std::map<std::string, uint16_t> table = {
      {"return", 36}, {"enter", 36}, {"tab", 48},   {"space", 49}, {"delete", 51}, {"backspace", 51},
      {"escape", 53}, {"esc", 53},   {"left", 123}, {"right", 124}, {"down", 125},  {"up", 126},
      {"f1", 122},    {"f2", 120},   {"f3", 99},    {"f4", 118},    {"f5", 96},     {"f6", 97},
      {"a", 0},  {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},  {"x", 7},  {"c", 8},
      {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"o", 31},
      {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46},
      {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25}, {"7", 26}, {"8", 28},
      {"0", 29},
  };
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// The result is inverted: a value means failure, and nullopt means the event was accepted.
ActionError AXActionPerformer::postEvent(const InputEvent& event, pid_t pid) {
  auto posted = platform::get<platform::EventPoster>()->postToProcess(pid, event);
  if (!posted) return posted.error();
  return std::nullopt;
}

ActionError AXActionPerformer::typeText(const std::string& text, pid_t pid) {
  auto poster = platform::get<platform::EventPoster>();
  for (auto& character : characters(text)) {
    if (!poster->canCreateEvents()) continue;
    // The key code is only a carrier here; every character but the space uses the same one.
    uint16_t code = character == " " ? kSpaceKey : kKeyA;
    InputEvent down = keyEvent(InputEventType::keyDown, code);
    down.text = character;
    // A refusal (focus not confirmed) ends the typing: the rest would go astray too.
    if (auto error = postEvent(down, pid)) return error;
    if (auto error = postEvent(keyEvent(InputEventType::keyUp, code), pid)) return error;
    pause(0.02);
  }
  return std::nullopt;
}

ActionError AXActionPerformer::pressKey(const std::string& combination, pid_t pid) {
  std::string lowered = base::unicodeLower(combination);
  std::vector<std::string> pieces;
  size_t start = 0;
  // The bound includes the size so that a trailing plus is handled: "cmd+" leaves start at 4,
  // yielding one empty piece that is dropped. Blanks are kept, so "cmd + k" looks for the key "
  // k".
  while (start <= lowered.size()) {
    size_t plus = lowered.find('+', start);
    std::string piece = lowered.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }

  auto poster = platform::get<platform::EventPoster>();
  uint64_t flags = 0;
  std::vector<Modifier> modifiers;
  std::string keyName;
  for (auto& piece : pieces) {
    if (auto modifier = keyboardModifier(piece)) {
      flags |= modifier->flag;
      modifiers.push_back(*modifier);
    } else {
      // The last piece that is no modifier wins: "a+b" presses only b.
      keyName = piece;
    }
  }
  // Looked up before anything is posted, so an unknown or absent key leaves no modifier down.
  auto code = keyCode(keyName);
  if (!code) return "unknown key: " + keyName;

  std::vector<uint64_t> running;
  uint64_t held = 0;
  // Flags accumulate in press order: cmd then shift gives 0x100000, then 0x120000.
  for (auto& m : modifiers) running.push_back(held |= m.flag);

  std::vector<size_t> pressed;
  for (size_t i = 0; i < modifiers.size(); ++i) {
    if (!poster->canCreateEvents()) continue;
    if (auto error = postEvent(keyEvent(InputEventType::keyDown, modifiers[i].keyCode, running[i]), pid)) return error;
    pressed.push_back(i);
  }
  auto releaseModifiers = [&] {
    // Each release carries the flags still held after it: shift goes up with 0x100000, then cmd
    // with 0.
    for (auto i = pressed.rbegin(); i != pressed.rend(); ++i)
      postEvent(keyEvent(InputEventType::keyUp, modifiers[*i].keyCode, *i == 0 ? 0 : running[*i - 1]), pid);
  };
  if (!poster->canCreateEvents()) {
    releaseModifiers();  // no modifier is left held down
    return "failed to create key event";
  }
  if (auto error = postEvent(keyEvent(InputEventType::keyDown, *code, flags), pid)) {
    releaseModifiers();
    return error;
  }
  // The outcome is ignored so that the modifiers are released in either case.
  postEvent(keyEvent(InputEventType::keyUp, *code, flags), pid);
  releaseModifiers();
  return std::nullopt;
}

}  // namespace vexa
