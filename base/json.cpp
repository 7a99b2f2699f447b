#include "base/json.h"

#include <cmath>

namespace vexa::base {
namespace {

template <class J>
bool allFinite(const J& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::number_float:
      return std::isfinite(value.template get<double>());
    case nlohmann::detail::value_t::object:
    case nlohmann::detail::value_t::array:
      for (const auto& child : value)
        if (!allFinite(child)) return false;
      return true;
    default:
      return true;
  }
}

// A "/" can only appear inside strings in serialised JSON, so escaping every
// one in the output escapes exactly those inside strings.
std::string escapeSlashes(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

template <class J>
std::optional<std::string> write(const J& value, int indent) {
  if (!allFinite(value)) return std::nullopt;
  try {
    return escapeSlashes(value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> writeJson(const json& value) { return write(value, -1); }
std::optional<std::string> writeJson(const ordered_json& value) { return write(value, -1); }
std::optional<std::string> writeJsonPretty(const json& value) { return write(value, 2); }

std::optional<json> parseJson(std::string_view text) {
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace vexa::base
