#pragma once
// A short readable label for one scan element (its visible text followed by
// words for its kind or role), and whether a candidate's text answers the
// kind of value a query asks for (a date, a price).
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/regex.h"

namespace vexa::LabelBuilder {

// A web tool (a "name" text) or a native element (a "title" text).
std::string label(const json& element);
// The kind is compared exactly; an empty label still gets its blank.
std::string kindPhrase(std::string_view label, std::string_view kind);
// The role is compared exactly; the suffix follows the title directly.
std::string rolePhrase(std::string_view title, std::string_view role);

// 0.2 when the query asks for a date or a price and the candidate shows one.
float intentSlotBonus(std::string_view query, std::string_view candidate);
bool asksForDate(std::string_view query);
bool showsDate(std::string_view text);
bool asksForPrice(std::string_view query);
bool showsPrice(std::string_view text);

// Case-sensitive: month and weekday names count only capitalised.
const std::vector<base::Regex>& datePatterns();

}  // namespace vexa::LabelBuilder
