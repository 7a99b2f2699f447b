/*
 * Builds an element's search text from its texts in fixed key order, while the slot bonus is a
 * constant zero.
 */
#include "tools/element_label.h"

namespace vexa::tools::element_label {

std::string label(const json& element) {
  std::string text;
  if (!element.is_object()) return text;
  for (const char* key : {"name", "label", "title", "role"}) {
    auto it = element.find(key);
    // Skipping empty texts here also avoids doubled blanks.
    if (it == element.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
    if (!text.empty()) text += ' ';
    text += it->get_ref<const std::string&>();
  }
  return text;
}

float intentSlotBonus(const std::string&, const std::string&) { return 0.0f; }

}  // namespace vexa::tools::element_label
