#pragma once
// What "Runtime.evaluate" and "Runtime.callFunctionOn" answer by value, read
// out of their replies, and a text made safe to put into an expression.
#include <optional>
#include <string>

#include "base/json.h"
#include "browser/cdp_client.h"

namespace vexa {

// The object a function returned by value, if it returned an object.
std::optional<json> resultObject(const json& reply);
// The text a call returned by value, if it returned a text.
std::optional<std::string> evaluatedString(const json& reply);
// The text as a double-quoted script literal: JSON, the solidus escaped too.
std::string jsStringLiteral(const std::string& text);
// The string value of an expression in the page's own world; empty on any failure.
std::string evaluateExpressionString(CDPClient& client, const std::string& expression);

}  // namespace vexa
