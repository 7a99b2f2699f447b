// The two cheap narrowings of a scan's tools before any embedding is asked
// for, the page's over-common classes, and the group listing of a native
// scan: all read from the elements' texts and the classifier's cached maps.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "filter/candidate_label.h"
#include "filter/element_fields.h"
#include "filter/response_filter.h"

namespace vexa::ResponseFilter {
namespace {

using filter::textField;

// Page tools carry their name under "name", native elements under "tool", so every scope here has
// to be built with the same isWeb that chose the list. Null means the element has no such text,
// and the scopes then pass it over.
const std::string* identityOf(const json& element, bool isWeb) {
  return textField(element, isWeb ? "name" : "tool");
}

}  // namespace

std::string elementSearchText(const json& element, bool isWeb) {
  const std::string* identity = identityOf(element, isWeb);
  const std::string* label = textField(element, "label");
  // The title stands in only when there is no text label; an empty label still wins.
  if (!label) label = textField(element, "title");
  const std::string* signature = textField(element, "signature");
  std::string spoken = identity ? *identity : "";
  // "click_add_to_cart" is searched as "click add to cart".
  std::replace(spoken.begin(), spoken.end(), '_', ' ');
  return base::unicodeLower((label ? *label : "") + " " + (signature ? *signature : "") + " " + spoken);
}

// An absent result means no restriction, while an empty set means the query named a kind of which
// this list has no tool. Callers must keep the two apart.
std::optional<NameSet> prefixAllowedSet(std::string_view lowerQuery, const json& list, bool isWeb) {
  auto prefix = prefixForElementKind(lowerQuery);
  if (!prefix) return std::nullopt;
  NameSet allowed;
  for (const json& element : list)
    if (const std::string* identity = identityOf(element, isWeb); identity && identity->starts_with(*prefix))
      allowed.insert(*identity);
  return allowed;
}

// Without significant words or without a hit the prefix scope comes back unchanged, so the words
// of the request can narrow a pool but not empty it.
std::optional<NameSet> lexicalAllowSet(std::string_view phrase, const json& list, bool isWeb,
                                       const std::optional<NameSet>& prefixAllowed, size_t limit) {
  std::vector<std::string> words = significantWords(phrase);
  if (words.empty()) return prefixAllowed;
  std::vector<std::pair<std::string, size_t>> records;
  for (const json& element : list) {
    const std::string* identity = identityOf(element, isWeb);
    if (!identity || (prefixAllowed && !prefixAllowed->contains(*identity))) continue;
    std::string text = elementSearchText(element, isWeb);
    size_t hits = 0;
    // A word counts once per element however often it occurs, and it is found inside longer words
    // too: "cart" also hits "cartoon".
    for (const std::string& word : words) hits += text.find(word) != std::string::npos ? 1 : 0;
    if (hits > 0) records.emplace_back(*identity, hits);
  }
  if (records.empty()) return prefixAllowed;
  // The sort must be stable: among equal hit counts page order decides who falls within the limit.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  NameSet allowed;
  // The limit counts elements, so two of one name use up two places and add one name.
  for (size_t i = 0; i < records.size() && i < limit; ++i) allowed.insert(records[i].first);
  // The widened set may be larger than the limit.
  if (prefixAllowed && allowed.size() < 5) allowed.insert(prefixAllowed->begin(), prefixAllowed->end());
  return allowed;
}

WordSet Filter::dynamicSkipSet(const json& list) const {
  if (!s_.classifier) return {};
  std::map<std::string, size_t> counts;
  size_t counted = 0;
  for (const json& element : list) {
    auto prediction = cachedPrediction(element, *s_.classifier);
    // Doubtful predictions are left out of the total as well, so they do not raise the threshold.
    if (!prediction || prediction->confidence < DOMClassifierHost::minConfidence) continue;
    ++counts[prediction->label];
    ++counted;
  }
  if (counted == 0) return {};

  // The comparison is strict and in fractions: with 12 counted the threshold is 3, so 3 elements
  // of a class are not enough; with 13 it is 3.25 and the log shows 3.
  double threshold = static_cast<double>(counted) / 4.0;
  WordSet result;
  for (const auto& [label, count] : counts)
    if (static_cast<double>(count) > threshold) result.insert(label);
  if (!result.empty()) {
    std::vector<std::pair<std::string, size_t>> top(counts.begin(), counts.end());
    std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > 5) top.resize(5);
    std::string entries;
    for (const auto& [label, count] : top) entries += (entries.empty() ? "" : " ") + label + "=" + std::to_string(count);
    Log::info("filter-trace", "dynamic-skip counted=" + std::to_string(counted) + "/" + std::to_string(list.size()) +
                                  " threshold>" + std::to_string(static_cast<long long>(threshold)) + " top=[" +
                                  entries + "]");
  }
  return result;
}

json Filter::listGroup(const json& scanInfo, const std::string& group) const {
  const json* elements = nullptr;
  if (scanInfo.is_object())
    if (auto it = scanInfo.find("interactive_elements"); it != scanInfo.end() && it->is_array()) elements = &*it;
  // One entry that is no object rejects the whole list, while an empty list passes and gives a
  // group of no tools.
  if (!elements || !std::all_of(elements->begin(), elements->end(), [](const json& e) { return e.is_object(); }))
    return {{"error", "no active session"}};
  std::string wanted = base::unicodeLower(group);
  json tools = json::array();
  for (const json& element : *elements) {
    const std::string* container = textField(element, "container");
    // An empty group name is found in every text, so it lists each element that has a container.
    if (!container || base::unicodeLower(*container).find(wanted) == std::string::npos) continue;
    json entry = {{"tool", element.contains("tool") ? element["tool"] : json("")},
                  {"description", element.contains("title") ? element["title"] : json("")}};
    if (const std::string* value = textField(element, "value")) entry["value"] = *value;
    tools.push_back(std::move(entry));
  }
  // Counted first, because the answer below moves the tools away.
  size_t count = tools.size();
  return {{"group", group}, {"tools", std::move(tools)}, {"tool_count", count}};
}

}  // namespace vexa::ResponseFilter
