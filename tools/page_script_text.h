#pragma once
// The page scripts of the dispatcher's internal web actions. Every text that
// comes from a call (a selector, a field name, a value) enters a script as a
// JSON string literal, so no text can end its literal or change the script.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vexa::tools {

// The page expression of a container: its querySelector, or document.body.
std::string containerExpressionJS(const std::optional<std::string>& selector);
// The page's location, title and the container's innerText (else the body's),
// joined by U+0001.
std::string pageContentScript(const std::optional<std::string>& container);

// "r.push(<script>);".
std::string pushStatement(const std::string& script);
// A text as it is, a whole number as its digits, true and false as 1 and 0,
// any other value as compact JSON.
std::string valueText(const json& value);

// How fill_form names its fields: one CSS selector, or field names matched
// against the name attribute, else a part of the id.
enum class FieldLookup { selector, name };
// One field's script: answers "<key>:ok" or "<key>:not found". Carriage
// returns are dropped from key and value.
std::string fillFieldScript(const std::string& key, const std::string& value, FieldLookup lookup);
// The fields' scripts in order, answering the JSON text of their answers.
std::string fillFormProgram(const std::vector<std::pair<std::string, std::string>>& fields, FieldLookup lookup);

}  // namespace vexa::tools
