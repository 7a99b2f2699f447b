/*
 * Reduces a tool's JSON result to a short text by trying rules in a fixed order: error, status,
 * suggestions, count, ok, then a list of keys. The first rule whose member exists with the
 * expected type wins, and a member of another type falls through to the next rule.
 */
#include "recording/action_log_result_summary.h"

#include <algorithm>
#include <vector>

#include "base/secret_redactor.h"
#include "base/text.h"

namespace vexa::ActionLogResultSummary {
namespace {

// Gives null for a result that is not an object as well as for a missing key, so the rules need no
// check of their own.
const json* member(const json& result, const char* key) {
  if (!result.is_object()) return nullptr;
  auto it = result.find(key);
  return it == result.end() ? nullptr : &*it;
}

}  // namespace

std::string summarize(const json& result) {
  using base::graphemePrefix;
  // Redacts before cutting, since a secret cut short might no longer be recognised.
  if (auto* error = member(result, "error"); error && error->is_string())
    return "error: " + graphemePrefix(SecretRedactor::redact(error->get<std::string>()), 80);

  if (auto* status = member(result, "status"); status && status->is_string()) {
    auto text = status->get<std::string>();
    auto* url = member(result, "url");
    if (text == "navigated" && url && url->is_string())
      return "navigated \u2192 " + graphemePrefix(url->get<std::string>(), 80);
    return text;
  }

  // One element that is not an object disables this rule. An empty array passes all_of and gives
  // "no suggestions".
  if (auto* suggestions = member(result, "suggestions");
      suggestions && suggestions->is_array() &&
      std::all_of(suggestions->begin(), suggestions->end(), [](const json& s) { return s.is_object(); })) {
    if (suggestions->empty()) return "no suggestions";
    return std::to_string(suggestions->size()) + " suggestions";
  }

  // Unsigned values are read separately, as those above the signed 64-bit range would print
  // wrongly.
  if (auto* count = member(result, "count"); count && count->is_number_integer())
    return (count->is_number_unsigned() ? std::to_string(count->get<std::uint64_t>())
                                        : std::to_string(count->get<std::int64_t>())) +
           " items";

  if (auto* ok = member(result, "ok"); ok && ok->is_boolean() && ok->get<bool>()) return "ok";

  if (!result.is_object() || result.empty()) return "ok";
  // Object keys come sorted already.
  std::string text = "{";
  int n = 0;
  // Stops after four keys and leaves no sign that more existed.
  for (auto it = result.begin(); it != result.end() && n < 4; ++it, ++n) {
    if (n) text += ",";
    text += it.key();
  }
  return text + "}";
}

}  // namespace vexa::ActionLogResultSummary
