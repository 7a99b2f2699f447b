/*
 * Turns a scan's form-field suggestions into the text of one script call. buildFormRecipe writes a
 * set line for each suggestion with a usable id, with placeholderName supplying the name of the
 * value. It then asks findSubmitTarget for a button among the tools and falls back to a
 * SUBMIT_SELECTOR placeholder when there is none. Ids pass through idText before selectorFor puts
 * them into a selector.
 */
#include "filter/form_recipe.h"

#include <string_view>
#include <vector>

#include "base/regex.h"
#include "base/text.h"
#include "filter/element_fields.h"

namespace vexa::ResponseFilter {
namespace {

using filter::textField;

constexpr std::string_view kNoSubmitNote =
    "No submit button matched in this scan \u2014 find it with another scan (`element: \"button\", purpose: "
    "\"submit\"`) or inspect the DOM.";

// The id as it stands in the page's attribute. The recipe is script text the
// agent will run, so an id that could close the quotes around it is not used.
std::optional<std::string> idText(const json& element) {
  if (!element.is_object()) return std::nullopt;
  auto id = element.find("vexa_id");
  if (id == element.end()) return std::nullopt;
  if (id->is_string()) {
    const auto& text = id->get_ref<const std::string&>();
    // The unsigned type matters: as negative signed values, bytes from 0x80 up would fall below
    // 0x20 and rule out ids with non-ASCII letters.
    for (unsigned char c : text)
      if (c == '\'' || c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return std::nullopt;
    return text;
  }
  // A number or boolean becomes its JSON text, so 12 gives "12".
  if (id->is_number() || id->is_boolean()) return base::writeJson(*id);
  return std::nullopt;
}

std::string selectorFor(const std::string& id) { return "[data-vexa-id=\"" + id + "\"]"; }

struct SubmitTarget {
  std::string selector;
  std::string label;
};

std::string submitText(const json& tool) {
  // The first key that holds a string decides, even an empty one: label "" with description
  // "Submit" gives an empty text, and the tool is passed over.
  for (const char* key : {"label", "description", "title"})
    if (const std::string* text = textField(tool, key)) return std::string(base::trimmedUnicodeBlanks(*text));
  return {};
}

std::optional<SubmitTarget> findSubmitTarget(const json& tools) {
  // Anchored at both ends, so "Sign up" and "signup" match but "Submit order" does not. Compiled
  // once, on the first call.
  static const auto pattern =
      base::Regex::compile(R"((?i)^(submit|send|save|continue|sign\s?up|register|create|confirm)$)");
  if (!pattern.ok() || !tools.is_array()) return std::nullopt;
  for (const json& tool : tools) {
    const std::string* name = textField(tool, "name");
    // "tool" is read only when "name" is missing or not a string.
    if (!name) name = textField(tool, "tool");
    if (!name || !name->starts_with("click_")) continue;
    std::string text = submitText(tool);
    if (text.empty() || !pattern->matchesAnywhere(text)) continue;
    // A matching button without a usable id does not end the search; a later one may still serve.
    if (auto id = idText(tool)) return SubmitTarget{selectorFor(*id), text};
  }
  return std::nullopt;
}

}  // namespace

std::optional<json> buildFormRecipe(const json& suggestions, const json& tools) {
  // A named empty array, because listed may refer to it until the end of the function.
  const json none = json::array();
  const json& listed = suggestions.is_array() ? suggestions : none;

  std::vector<std::string> fieldLines;
  for (const json& suggestion : listed) {
    auto id = idText(suggestion);
    if (!id) continue;
    const std::string* label = textField(suggestion, "label");
    fieldLines.push_back("  set('" + selectorFor(*id) + "', 'VALUE_FOR_" + placeholderName(label ? *label : "") +
                         "');");
  }
  if (fieldLines.empty()) return std::nullopt;

  std::string submitLine;
  std::string note;
  if (auto target = findSubmitTarget(tools)) {
    submitLine = "  document.querySelector('" + target->selector + "')?.click();";
    note = "Submit target resolved from scan: '" + target->label + "'.";
  } else {
    submitLine = "  document.querySelector('SUBMIT_SELECTOR')?.click();  // replace SUBMIT_SELECTOR";
    note = kNoSubmitNote;
  }

  std::string script =
      "evaluate { code: \"(() => {\n"
      "  const set = (sel, val) => {\n"
      "    const el = document.querySelector(sel);\n"
      "    if (!el) { console.warn('missing', sel); return; }\n"
      "    const proto = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value').set;\n"
      "    proto.call(el, val);\n"
      "    el.dispatchEvent(new Event('input', { bubbles: true }));\n"
      "  };\n";
  for (const std::string& line : fieldLines) script += line + "\n";
  script += submitLine + "\n})()\" }";

  // Counts all listed suggestions, also those without a usable id, so it can exceed the number of
  // set lines.
  std::string count = std::to_string(listed.size());
  return json{
      {"pattern", "form_fill"},
      {"reason", "scan returned " + count + " fill_* suggestions \u2014 one `evaluate` call can fill all fields + "
                 "submit in one round trip instead of " + count + " `fill` calls + a click."},
      {"template", script},
      {"instruction", "Substitute VALUE_FOR_* placeholders with your actual values. " + note +
                          " The native-setter trick (Object.getOwnPropertyDescriptor\u2026value.set.call) is "
                          "required for React/Vue controlled inputs \u2014 direct assignment won't fire their "
                          "change handlers."},
  };
}

std::string placeholderName(std::string_view label) {
  // Upper-casing comes before the cut because it can lengthen the text: "ß" becomes "SS".
  std::string upper = base::unicodeUpper(label);
  std::string joined;
  for (std::string_view run : base::alphanumericRuns(upper)) {
    // A separator goes in only between two runs, so "  First name: " gives FIRST_NAME with none in
    // front.
    if (!joined.empty()) joined += '_';
    joined += run;
  }
  // A separator after the last run is dropped below anyway, so the cut at
  // 32 characters leaves what the walk character by character would.
  std::string name = base::graphemePrefix(joined, 32);
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "FIELD" : name;
}

}  // namespace vexa::ResponseFilter
