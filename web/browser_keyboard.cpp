/*
 * Turns typing, key and option requests into named page programs with JSON arguments, which the
 * script injector runs in the chosen browser and page. The functions keep no state between calls,
 * and whatever the injector returns goes back to the caller untouched. Key names pass through a
 * lookup table first; text, selectors and option queries travel as given.
 */
#include "web/browser_keyboard.h"

#include <map>

#include "base/text.h"
#include "web/script_injector.h"

namespace vexa {

BrowserKeyboard::NamedKey BrowserKeyboard::namedKey(const std::string& name) {
  static const std::map<std::string, NamedKey> keys = {
      {"return", {"Enter", "Enter", 13}},        {"enter", {"Enter", "Enter", 13}},
      {"tab", {"Tab", "Tab", 9}},                {"escape", {"Escape", "Escape", 27}},
      {"backspace", {"Backspace", "Backspace", 8}}, {"delete", {"Delete", "Delete", 46}},
      {"space", {" ", "Space", 32}},             {"up", {"ArrowUp", "ArrowUp", 38}},
      {"down", {"ArrowDown", "ArrowDown", 40}},  {"left", {"ArrowLeft", "ArrowLeft", 37}},
      {"right", {"ArrowRight", "ArrowRight", 39}},
  };
  // Only the lookup uses the lowered copy, so "ENTER" finds "enter" while an unknown "F5" comes
  // back as key "F5", code "F5", number 0. Table keys must therefore be written in lower case.
  auto it = keys.find(base::unicodeLower(name));
  return it == keys.end() ? NamedKey{name, name, 0} : it->second;
}

json BrowserKeyboard::typeText(const std::string& text, const std::string& browser, const Pattern& urlPattern) {
  return ScriptInjector::executeJavaScript(pageProgram("type_text", {text}), browser, urlPattern);
}

json BrowserKeyboard::pressKey(const std::string& keyName, const std::string& browser, const Pattern& urlPattern) {
  NamedKey key = namedKey(keyName);
  return ScriptInjector::executeJavaScript(pageProgram("press_key", {key.key, key.code, key.keyCode}), browser,
                                           urlPattern);
}

json BrowserKeyboard::typeKeysPerCharacter(const std::string& text, const Pattern& selector, bool clear,
                                           const std::string& browser, const Pattern& urlPattern) {
  // A missing selector is sent as an explicit null, so the argument list keeps three places and
  // the clear flag stays third.
  json target = selector ? json(*selector) : json(nullptr);
  return ScriptInjector::executeJavaScript(pageProgram("type_keys", {text, target, clear}), browser, urlPattern);
}

json BrowserKeyboard::listOptions(const std::string& browser, const Pattern& urlPattern) {
  return ScriptInjector::executeJavaScript(pageProgram("list_options"), browser, urlPattern);
}

json BrowserKeyboard::selectOption(const std::string& query, const std::string& browser, const Pattern& urlPattern) {
  return ScriptInjector::executeJavaScript(pageProgram("select_option", {query}), browser, urlPattern);
}

json BrowserTabOps::focusedElement(const std::string& browser, const std::optional<std::string>& urlPattern) {
  return ScriptInjector::executeJavaScript(pageProgram("focused_element"), browser, urlPattern);
}

}  // namespace vexa
