/*
 * Posts one request line to the local server and writes what the client is to see. In forwardLine
 * a connection-level failure leads to a relaunch and a resend, and a 404 for a held session to a
 * new session and a resend; the outcome ends in handleReply or an error line. BridgeState carries
 * the session id between these steps: postRequestLine reads it for its header, so it has to be
 * cleared or replaced before a resend.
 */
#include "bridge/request_forwarder.h"

#include <memory>
#include <thread>

#include "base/json.h"
#include "base/semaphore.h"
#include "base/utf8.h"
#include "bridge/app_launcher.h"
#include "bridge/bridge_output.h"
#include "bridge/bridge_state.h"
#include "bridge/client_handshake.h"
#include "bridge/event_stream.h"
#include "bridge/connection_owner.h"

namespace vexa::bridge {
namespace {

// Longer than a POST's idle timeout of 60 seconds but shorter than its total of 600, so a reply
// that keeps trickling in can outlast this wait.
constexpr auto kReplyWait = std::chrono::seconds(125);

// Shared with the worker so that a POST finishing after the wait has given
// up writes into a box nobody reads any more.
struct PendingPost {
  base::Semaphore done;
  PostResult result;
};

void finalFailure(const std::string& line, const base::HttpFailure& error) {
  logBridgeMessage("POST failed: " + error.description);
  writeJSONRPCErrorReply(line, "Vexa bridge: " + error.description);
}

std::optional<std::string> sessionIdOf(const base::HttpResponse& reply) {
  // Looked up in lower case; an empty value counts as no session.
  auto it = reply.headers.find("mcp-session-id");
  if (it == reply.headers.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

void handleReply(const std::string& line, const BridgeConfig& config, const base::HttpResponse& reply,
                 BridgeState& state, SSEDelegate& events) {
  // Comes before the status checks, so a 204 or an error reply can hand out a session too. The old
  // id is read before it is replaced, because the event stream is opened again only when the id
  // changed.
  if (auto sessionId = sessionIdOf(reply)) {
    auto previous = state.sessionId();
    state.setSessionId(*sessionId);
    if (previous != sessionId) openEventStream(state, events, config.token, config.port);
  }
  if (reply.status == 204) return;
  if (reply.status >= 400) {
    logBridgeMessage("POST status " + std::to_string(reply.status));
    writeJSONRPCErrorReply(line, "Vexa returned HTTP " + std::to_string(reply.status));
    return;
  }
  if (reply.body.empty()) return;
  // Compacted because the client reads one message per line, and an indented reply would span
  // several.
  if (auto text = compactJSONText(reply.body)) writeStdoutLine(*text);
}

// Opens a session as the client opened its own, unseen by the client, which
// already has its answers; the event stream follows the new id.
void renewSession(const ClientHandshake& handshake, const BridgeConfig& config, BridgeState& state,
                  SSEDelegate& events) {
  // Needs an initialize line, which forwardLine checks, and a session id already cleared, or this
  // POST would carry the old one.
  PostResult opened = postRequestLine(*handshake.initializeLine(), config.token, config.port, state);
  if (opened.failure) {
    logBridgeMessage("POST failed: " + opened.failure->description);
    return;
  }
  auto sessionId = opened.response ? sessionIdOf(*opened.response) : std::nullopt;
  if (!sessionId) {
    logBridgeMessage("Vexa opened no new session");
    return;
  }
  // Stored before the initialized line goes out, so that this POST already carries the new id.
  state.setSessionId(*sessionId);
  if (handshake.initializedLine()) {
    PostResult noticed = postRequestLine(*handshake.initializedLine(), config.token, config.port, state);
    if (noticed.failure) logBridgeMessage("POST failed: " + noticed.failure->description);
  }
  openEventStream(state, events, config.token, config.port);
}

}  // namespace

PostResult postRequestLine(const std::string& line, const std::string& token, int port, BridgeState& state) {
  base::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  request.loopbackOnly = true;
  // Judged on the open connection itself: a listener of another user that
  // took the port a moment ago would otherwise receive the token, which stays
  // valid against the real server later.
  request.vetConnection = foreignServerEnd;
  request.headers["Accept"] = "application/json, text/event-stream";
  request.headers["Content-Type"] = "application/json";
  if (!token.empty()) request.headers["Authorization"] = "Bearer " + token;
  if (auto session = state.sessionId()) request.headers["Mcp-Session-Id"] = *session;
  request.body = line;
  request.idleTimeout = std::chrono::seconds(60);
  request.timeout = std::chrono::seconds(600);
  request.connectTimeout = std::chrono::seconds(0);

  auto pending = std::make_shared<PendingPost>();
  // The thread owns its request and a share of the box, so it uses nothing of this stack frame
  // once the caller has stopped waiting.
  std::thread([pending, request = std::move(request)] {
    pending->result = base::httpExchange(request);
    pending->done.signal();
  }).detach();
  // Giving up returns neither reply nor failure, and forwardLine then writes nothing. Otherwise
  // the result was stored before the signal, so it is complete when read here.
  if (!pending->done.wait(kReplyWait)) return {};
  return pending->result;
}

void writeJSONRPCErrorReply(const std::string& line, const std::string& message) {
  auto request = base::parseJson(line);
  // Presence decides, not the value: an id of null still gets its reply.
  if (!request || !request->is_object() || !request->contains("id")) return;
  writeJSONRPCError((*request)["id"], -32000, message);
}

void writeJSONRPCError(const json& id, int code, const std::string& message) {
  json reply = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
  if (auto text = base::writeJson(reply)) writeStdoutLine(*text);
}

std::optional<std::string> compactJSONText(std::string_view bytes) {
  if (!base::isValidUtf8(bytes)) return std::nullopt;
  auto value = base::parseJson(bytes);
  if (value && (value->is_object() || value->is_array())) {
    if (auto text = base::writeJson(*value)) return text;
  }
  return std::string(bytes);
}

void forwardLine(const std::string& line, const BridgeConfig& config, const ClientHandshake& handshake,
                 BridgeState& state, SSEDelegate& events) {
  PostResult result = postRequestLine(line, config.token, config.port, state);
  if (result.failure && result.failure->connectionLevel) {
    // Kept so that, if the relaunch fails, the client hears of the failure that led to it.
    base::HttpFailure first = *result.failure;
    logBridgeMessage("POST failed: " + first.description + "; relaunching Vexa\u2026");
    // The session belonged to the server that went away, so its stream and id go before the line
    // is sent again.
    state.cancelSSETask();
    state.clearSessionId();
    if (!ensureAppRunning(config.port)) {
      finalFailure(line, first);
      return;
    }
    result = postRequestLine(line, config.token, config.port, state);
    if (result.failure) {
      finalFailure(line, *result.failure);
      return;
    }
  }
  if (result.failure) {
    finalFailure(line, *result.failure);
    return;
  }
  // Vexa no longer knows the session (it restarted, or the session ended):
  // the line goes again in a new session, or as a request of no session when
  // the client never opened one.
  if (result.response && result.response->status == 404 && state.sessionId()) {
    state.cancelSSETask();
    state.clearSessionId();
    if (handshake.initializeLine()) {
      logBridgeMessage("session unknown to Vexa; opening a new one");
      renewSession(handshake, config, state, events);
    } else {
      logBridgeMessage("session unknown to Vexa; sending without it");
    }
    // If renewSession got no new id, none is held and the line goes without a session.
    result = postRequestLine(line, config.token, config.port, state);
    if (result.failure) {
      finalFailure(line, *result.failure);
      return;
    }
  }
  if (result.response) handleReply(line, config, *result.response, state, events);
}

}  // namespace vexa::bridge
