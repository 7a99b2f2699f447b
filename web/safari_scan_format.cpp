// The Safari agent's numbered elements as named tools, the way scans of
// Chrome and of native applications name theirs.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <map>
#include <set>

#include "base/json_fields.h"
#include "base/text.h"
#include "web/web_router.h"

namespace vexa {
namespace {

// Covers the letter and number categories of every script. Combining marks belong to neither, so
// an accent stored as its own code point acts as a separator.
bool isLetterOrNumber(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// A missing or non-numeric id becomes 0. A fractional number is cut to a whole one, so 4.0 gives
// 4.
int64_t agentId(const json& element) {
  auto it = element.find("id");
  if (it == element.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

// Radio buttons, links and unknown kinds are all clicked, even though a link's name starts with
// "navigate_".
std::string action(const std::string& kind) {
  if (kind == "input") return "type";
  if (kind == "select") return "select";
  if (kind == "checkbox") return "toggle";
  return "click";
}

}  // namespace

std::string WebRouter::toolPrefixForKind(const std::string& kind) {
  static const std::map<std::string, std::string> prefixes = {
      {"button", "click_"}, {"link", "navigate_"}, {"input", "fill_"},
      {"select", "select_"}, {"checkbox", "toggle_"}, {"radio", "click_"}};
  auto it = prefixes.find(kind);
  return it == prefixes.end() ? "click_" : it->second;
}

std::string WebRouter::slugForLabel(const std::string& label, size_t maxLength) {
  std::string lower = base::unicodeLower(label);
  std::string slug;
  size_t characters = 0;
  // Starting as if after a separator keeps leading blanks and signs from producing an underscore.
  bool afterSeparator = true;
  int32_t at = 0;
  const auto length = static_cast<int32_t>(lower.size());
  while (at < length && characters < maxLength) {
    int32_t start = at;
    UChar32 c;
    // Moves the index past one whole character. Malformed bytes give a negative value and are
    // treated as separators below.
    U8_NEXT(lower.data(), at, length, c);
    if (c >= 0 && isLetterOrNumber(c)) {
      // Copies the character's own bytes, so a letter of several bytes stays intact and counts
      // once.
      slug.append(lower, start, at - start);
      ++characters;
      afterSeparator = false;
    } else if (!afterSeparator) {
      // A run of separators gives one underscore, which counts towards the limit: "  Sign-in! "
      // becomes "sign_in_", and the trailing one is then removed.
      slug += '_';
      ++characters;
      afterSeparator = true;
    }
  }
  while (!slug.empty() && slug.back() == '_') slug.pop_back();
  return slug.empty() ? "el" : slug;
}

json WebRouter::formatSafariScan(const json& scan) {
  auto elements = scan.find("elements");
  // Whatever is not a scan, such as an error object, goes back unchanged so that the caller still
  // sees it.
  if (!scan.is_object() || elements == scan.end() || !elements->is_array()) return scan;
  for (const auto& element : *elements)
    if (!element.is_object()) return scan;

  json tools = json::array();
  std::map<std::string, int> seen;  // per base name
  std::set<std::string> taken;      // every name given so far
  for (const auto& element : *elements) {
    std::string kind = base::textField(element, "kind").value_or("button");
    std::string label = base::textField(element, "label").value_or("");
    std::string base = toolPrefixForKind(kind) + slugForLabel(label);
    // A label that itself ends in "_2" must not take the name of the
    // second element of another label: the next free number is used.
    int& count = seen[base];
    std::string name;
    // For "Save", "Save 2", "Save" the third element tries click_save_2, finds it taken by the
    // second and becomes click_save_3. The count is kept, so a fourth starts at 4.
    do {
      ++count;
      name = count == 1 ? base : base + "_" + std::to_string(count);
    } while (taken.contains(name));
    taken.insert(name);
    // A kind that is missing or not text was read as "button" above, so each element gets a name
    // and one action.
    json tool = {{"name", name}, {"label", label}, {"vexa_id", agentId(element)}, {"can", {action(kind)}}};
    if (auto container = base::textField(element, "container")) tool["container"] = *container;
    if (auto href = base::textField(element, "href")) tool["description"] = *href;
    if (auto placeholder = base::textField(element, "placeholder"); placeholder && !placeholder->empty())
      tool["placeholder"] = *placeholder;
    tools.push_back(std::move(tool));
  }
  json response = {{"tools", std::move(tools)},
                   {"url", scan.contains("url") ? scan["url"] : json("")},
                   {"title", scan.contains("title") ? scan["title"] : json("")},
                   {"agent", "safari"}};
  // Only listed fields are carried over; the scan's count and version are dropped.
  if (auto containers = scan.find("containers"); containers != scan.end()) response["containers"] = *containers;
  return response;
}

}  // namespace vexa
