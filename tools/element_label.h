#pragma once
// The text by which the tool search knows a scanned element, and its bonus
// for a query about dates or prices. These stand in for the scan filter's
// label builder until it exists; the search calls only these two.
#include <string>

#include "base/json.h"

namespace vexa::tools::element_label {

// The element's "name", "label", "title" and "role" texts that are not
// empty, joined by blanks.
std::string label(const json& element);

// Always 0 until the scan filter recognises dates and prices.
float intentSlotBonus(const std::string& query, const std::string& candidateText);

}  // namespace vexa::tools::element_label
