/*
 * Composes a label from a scan element's text fields and, separately, scores whether a candidate
 * shows the date or price a query asks for. In label, a text "name" leads to kindPhrase, a text
 * "title" to rolePhrase, and neither to the bare "label". intentSlotBonus lower-cases the query
 * for the asking tests but hands the candidate on unchanged, since the date patterns depend on
 * capitals. The regexes are compiled on first use and shared by later calls.
 */
#include "filter/label_builder.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "filter/element_fields.h"

namespace vexa::LabelBuilder {
namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces)
    if (text.find(piece) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string label(const json& element) {
  using filter::textField;
  using filter::textOrEmpty;
  // The name only picks the route and never appears in the label. It is tested before the title,
  // so an element with both is labelled as a web tool.
  if (textField(element, "name")) return kindPhrase(textOrEmpty(element, "label"), textOrEmpty(element, "type"));
  if (const std::string* title = textField(element, "title")) return rolePhrase(*title, textOrEmpty(element, "role"));
  return textOrEmpty(element, "label");
}

std::string kindPhrase(std::string_view label, std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> words{{
      {"button", "button"},
      {"link", "link"},
      {"input", "text input"},
      {"select", "dropdown"},
      {"combobox", "dropdown"},
      {"toggle", "checkbox"},
      {"switch", "toggle switch"},
      {"radio_group", "radio group"},
      {"tab_group", "tab group"},
      {"slider", "slider"},
      {"editor", "text editor"},
  }};
  // A kind outside the table adds nothing, not even the blank.
  for (const auto& [known, phrase] : words)
    if (known == kind) return std::string(label) + " " + std::string(phrase);
  return std::string(label);
}

std::string rolePhrase(std::string_view title, std::string_view role) {
  // Each suffix brings its own leading blank, unlike the phrases in kindPhrase, so a new entry
  // without one would run into the title.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> suffixes{{
      {"textfield", " text input field"},
      {"textarea", " text input field"},
      {"securetextfield", " text input field"},
      {"checkbox", " checkbox"},
      {"slider", " slider"},
      {"popupbutton", " dropdown menu"},
      {"menubutton", " dropdown menu"},
  }};
  for (const auto& [known, suffix] : suffixes)
    if (known == role) return std::string(title) + std::string(suffix);
  return std::string(title);
}

// The two bonuses do not add up: a query for date and price with the candidate "Fri 12 $5" gets
// 0.2. A date asked for but not shown falls through to the price test.
float intentSlotBonus(std::string_view query, std::string_view candidate) {
  std::string lower = base::unicodeLower(query);
  if (asksForDate(lower) && showsDate(candidate)) return 0.2f;
  if (asksForPrice(lower) && showsPrice(candidate)) return 0.2f;
  return 0.0f;
}

// Expects lower-case text and matches inside words, so "whenever" asks for a date through "when".
bool asksForDate(std::string_view query) {
  return containsAny(query, {"date", "calendar", "check-in", "checkin", "check-out", "checkout", "departure",
                             "arrival", "travel dates", "when"});
}

bool asksForPrice(std::string_view query) {
  // Only the rupee and the dollar sign: a euro sign alone asks for nothing.
  return containsAny(query, {"price", "cost", "min ", "max ", "budget", "cheapest", "₹", "$"});
}

// The \w* lets full names through, so "Monday 3" and "March 12" match. The all-digit form needs
// its year: "12/3/25" matches, "12/3" does not.
const std::vector<base::Regex>& datePatterns() {
  static const std::vector<base::Regex> patterns = [] {
    std::vector<base::Regex> compiled;
    for (std::string_view source : {
             R"(\b(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)\w*\s+\d{1,2}\b)",
             R"(\b\d{1,2}\s+(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\w*\b)",
             R"(\b(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\w*\s+\d{1,2}\b)",
             R"(\b\d{1,2}[/.-]\d{1,2}[/.-]\d{2,4}\b)",
         })
      compiled.push_back(base::Regex::compile(source).value());
    return compiled;
  }();
  return patterns;
}

bool showsDate(std::string_view text) {
  for (const base::Regex& pattern : datePatterns())
    if (pattern.matchesAnywhere(text)) return true;
  return false;
}

bool showsPrice(std::string_view text) {
  // The sign must come before the digits, with blanks allowed between: "€ 25" shows a price, "25
  // €" does not.
  static const base::Regex price = base::Regex::compile(R"([₹$€£¥]\s*\d)").value();
  return price.matchesAnywhere(text);
}

}  // namespace vexa::LabelBuilder
