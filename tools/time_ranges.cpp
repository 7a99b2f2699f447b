#include "tools/time_ranges.h"

namespace vexa::tools {
namespace {

std::optional<double> numberAt(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::pair<double, double>> rangeOf(const json& element) {
  if (element.is_array()) {
    if (element.size() != 2 || !element[0].is_number() || !element[1].is_number())
      return std::nullopt;
    return std::pair{element[0].get<double>(), element[1].get<double>()};
  }
  if (!element.is_object()) return std::nullopt;
  auto start = numberAt(element, "start");
  if (!start) start = numberAt(element, "t_start");
  auto end = numberAt(element, "end");
  if (!end) end = numberAt(element, "t_end");
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

}  // namespace

std::optional<std::vector<std::pair<double, double>>> timeRanges(const json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::pair<double, double>> ranges;
  for (const auto& element : *value)
    if (auto range = rangeOf(element)) ranges.push_back(*range);
  if (ranges.empty()) return std::nullopt;
  return ranges;
}

}  // namespace vexa::tools
