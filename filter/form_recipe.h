#pragma once
// When a scan suggests only form fields, one evaluate call can fill them all
// and click the form's submit button: the recipe is that call as text for
// the agent, with placeholders for its values. The system never runs it.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vexa::ResponseFilter {

// {"pattern", "reason", "template", "instruction"}, or nothing when no
// suggestion carries a "vexa_id".
std::optional<json> buildFormRecipe(const json& suggestions, const json& tools);

// The label upper-cased, runs of other characters than letters and numbers
// made one "_", at most 32 characters; "FIELD" when nothing is left.
std::string placeholderName(std::string_view label);

}  // namespace vexa::ResponseFilter
