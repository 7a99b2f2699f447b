#pragma once
// Typing, keys and pop-up option lists in a page of Safari or of the user's
// own Chrome: each operation is one page program run through the script
// injector, answering what the page answered (or the injector's error).
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

class BrowserKeyboard {
 public:
  using Pattern = std::optional<std::string>;

  struct NamedKey {
    std::string key;
    std::string code;
    int keyCode = 0;
    bool operator==(const NamedKey&) const = default;
  };
  // Return, Enter, Tab, Escape, Backspace, Delete, Space and the arrows in
  // any case; any other name stands for itself with key code 0.
  static NamedKey namedKey(const std::string& name);

  static json typeText(const std::string& text, const std::string& browser, const Pattern& urlPattern);
  static json pressKey(const std::string& keyName, const std::string& browser, const Pattern& urlPattern);
  static json typeKeysPerCharacter(const std::string& text, const Pattern& selector, bool clear,
                                   const std::string& browser, const Pattern& urlPattern);
  static json listOptions(const std::string& browser, const Pattern& urlPattern);
  static json selectOption(const std::string& query, const std::string& browser, const Pattern& urlPattern);
};

class BrowserTabOps {
 public:
  // {"status": "focus", "focused", "tag", "type", "focused_element", "x", "y"}
  static json focusedElement(const std::string& browser, const std::optional<std::string>& urlPattern);
};

}  // namespace vexa
