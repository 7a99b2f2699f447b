#pragma once
// Texts spliced into the page scripts of the web tool.
#include <optional>
#include <string>
#include <string_view>

namespace vexa::tools {

// A text fit for a single-quoted JavaScript string literal.
std::string escapeSingleQuotedJS(std::string_view text);
// The page expression of a container: its querySelector, or document.body.
std::string containerExpressionJS(const std::optional<std::string>& selector);

}  // namespace vexa::tools
