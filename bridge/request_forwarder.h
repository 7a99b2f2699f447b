#pragma once
// Forwarding of one request line: the POST, the reply the client sees, and
// the bridge's own error lines.
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"
#include "base/json.h"
#include "bridge/bridge_config.h"
#include "bridge/client_handshake.h"

namespace vexa::bridge {

class BridgeState;
class SSEDelegate;

// What one POST gave: a reply, a transport error, or neither when the wait
// for it ran out.
using PostResult = base::HttpOutcome;

// Sent in the session `state` holds, if any.
PostResult postRequestLine(const std::string& line, const std::string& token, int port, BridgeState& state);

// Writes a JSON-RPC error reply carrying the line's own "id"; lines that are
// not objects with an "id" (notifications) get none.
void writeJSONRPCErrorReply(const std::string& line, const std::string& message);
void writeJSONRPCError(const json& id, int code, const std::string& message);

// Objects and arrays come back compact; any other text unchanged; nothing for
// bytes that are not UTF-8.
std::optional<std::string> compactJSONText(std::string_view bytes);

// Sends the line and writes what the client is to see, relaunching the
// server once when the connection itself failed and opening a new session
// the way the client opened its own when the server no longer knows it.
// `state` keeps the session the server hands out, `events` its event stream.
void forwardLine(const std::string& line, const BridgeConfig& config, const ClientHandshake& handshake,
                 BridgeState& state, SSEDelegate& events);

}  // namespace vexa::bridge
