#pragma once
// The JSON-RPC answers the server writes: results, errors, and a tool's
// result dictionary as an MCP tools/call result.
#include <string>

#include "base/json.h"

namespace vexa::JsonRpcEnvelope {

// Compact, keys sorted, "/" escaped; a fixed error text for a value JSON
// cannot carry.
std::string jsonText(const json& value);

std::string result(const json& id, const json& result);
std::string error(const json& id, int code, const std::string& message);

// "__mcp_result__" passes as it is, "__image__" becomes an image item, a
// text "error" an error item; anything else one text item of its JSON text.
std::string toolResult(const json& id, const json& result);

}  // namespace vexa::JsonRpcEnvelope
