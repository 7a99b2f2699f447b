/*
 * Reads the value a page script returned out of the reply's "result" object, turns text into
 * script literals, and evaluates an expression to its text.
 */
#include "browser/runtime_values.h"

#include "base/json_fields.h"

namespace vexa {

std::optional<json> resultObject(const json& reply) {
  const json* result = base::objectField(reply, "result");
  const json* value = result ? base::objectField(*result, "value") : nullptr;
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::string> evaluatedString(const json& reply) {
  const json* result = base::objectField(reply, "result");
  return result ? base::textField(*result, "value") : std::nullopt;
}

std::string jsStringLiteral(const std::string& text) {
  auto written = base::writeJson(json(text));
  // Text that cannot be written as JSON becomes an empty literal.
  return written ? *written : "\"\"";
}

std::string evaluateExpressionString(CDPClient& client, const std::string& expression) {
  json reply = client.send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}});
  // Failure and a value that is really empty both answer "", so callers cannot tell them apart.
  if (base::textField(reply, "error")) return "";
  return evaluatedString(reply).value_or("");
}

}  // namespace vexa
