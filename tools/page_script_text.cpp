/*
 * Builds JavaScript source as text for reading a page and filling its fields; nothing here runs
 * it. Caller texts pass through jsLiteral before they are joined to fixed script parts.
 * fillFormProgram wraps each fillFieldScript in a pushStatement, so one evaluation returns the
 * answers of the whole batch.
 */
#include "tools/page_script_text.h"

#include <algorithm>

#include "web/script_injector.h"

namespace vexa::tools {
namespace {

std::string withoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// The name mode matches in the page, with the key escaped there for the
// attribute selector, so no field name can break the selector or the batch.
constexpr std::string_view kNameLookup =
    "document.querySelector('[name=\"' + CSS.escape(key) + '\"]') || "
    "document.querySelector('[id*=\"' + CSS.escape(key) + '\"]')";

}  // namespace

// An absent and an empty selector both mean the body. The querySelector form can yield null in the
// page, so whoever embeds it has to handle that.
std::string containerExpressionJS(const std::optional<std::string>& selector) {
  if (!selector || selector->empty()) return "document.body";
  return "document.querySelector(" + jsLiteral(*selector) + ")";
}

// The second "|| document.body" covers a selector that matches nothing. The separator is made in
// the page by String.fromCharCode(1), which keeps the control character out of the script source.
std::string pageContentScript(const std::optional<std::string>& container) {
  return "(function(){\n  var el = (" + containerExpressionJS(container) +
         ") || document.body;\n  var text = (el && el.innerText) ? el.innerText : '';\n"
         "  var sep = String.fromCharCode(1);\n  return location.href + sep + document.title + sep + text;\n})()";
}

std::string pushStatement(const std::string& script) { return "r.push(" + script + ");"; }

// Booleans are caught before the JSON fallback, which would write true as "true" rather than "1".
std::string valueText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  return jsLiteral(value);
}

std::string fillFieldScript(const std::string& key, const std::string& value, FieldLookup lookup) {
  // In selector mode the key is used whole as CSS; in name mode it is escaped and only matched
  // inside an attribute selector.
  std::string lookupExpression =
      lookup == FieldLookup::selector ? std::string("document.querySelector(key)") : std::string(kNameLookup);
  // Selecting first makes insertText replace the old value. If that command returns false, the
  // prototype's own value setter is called, which passes by a setter defined on the element
  // itself, and the input and change events are sent by hand because a scripted assignment fires
  // none.
  return "(function(){\n"
         "    var key = " + jsLiteral(withoutCarriageReturns(key)) + ";\n"
         "    var value = " + jsLiteral(withoutCarriageReturns(value)) + ";\n"
         "    var el = " + lookupExpression + ";\n"
         "    if (!el) return key + ':not found';\n"
         "    el.focus();\n"
         "    el.select();\n"
         "    if (!document.execCommand('insertText', false, value)) {\n"
         "        var proto = el.tagName === 'TEXTAREA' ? window.HTMLTextAreaElement.prototype : "
         "window.HTMLInputElement.prototype;\n"
         "        var setter = Object.getOwnPropertyDescriptor(proto, 'value');\n"
         "        if (setter && setter.set) setter.set.call(el, value);\n"
         "        else el.value = value;\n"
         "        el.dispatchEvent(new Event('input', {bubbles:true}));\n"
         "        el.dispatchEvent(new Event('change', {bubbles:true}));\n"
         "    }\n"
         "    return key + ':ok';\n"
         "})()";
}

// Answers keep the order of the fields, so the answer at index i belongs to fields[i].
std::string fillFormProgram(const std::vector<std::pair<std::string, std::string>>& fields, FieldLookup lookup) {
  std::string pushes;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) pushes += ' ';
    pushes += pushStatement(fillFieldScript(fields[i].first, fields[i].second, lookup));
  }
  return "(function(){ var r = []; " + pushes + " return JSON.stringify(r); })()";
}

}  // namespace vexa::tools
