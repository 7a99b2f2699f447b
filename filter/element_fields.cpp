/*
 * Looks up string members of JSON elements: textField returns a pointer into the element itself,
 * so textOrEmpty's copy is what outlives it.
 */
#include "filter/element_fields.h"

namespace vexa::filter {

const std::string* textField(const json& element, std::string_view key) {
  if (!element.is_object()) return nullptr;
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string textOrEmpty(const json& element, std::string_view key) {
  const std::string* text = textField(element, key);
  return text ? *text : std::string();
}

}  // namespace vexa::filter
