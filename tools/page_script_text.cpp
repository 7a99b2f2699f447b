#include "tools/page_script_text.h"

namespace vexa::tools {

std::string escapeSingleQuotedJS(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string containerExpressionJS(const std::optional<std::string>& selector) {
  if (!selector || selector->empty()) return "document.body";
  std::string out = "document.querySelector(\"";
  for (char c : *selector) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\")";
}

}  // namespace vexa::tools
