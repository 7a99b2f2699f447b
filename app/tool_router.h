#pragma once
// The shared router: answers JSON-RPC requests, runs every tool call through
// one frame (nested calls included) and hands it to the dispatcher of tools/,
// and owns the session state that tool handlers reach through their context.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "tools/handler_registry.h"
#include "tools/router_session.h"
#include "tools/tool_services.h"

namespace vexa {

class ToolRouter {
 public:
  // What runs a call inside the frame; by default the tool handlers
  // (dispatch below). The tests of the frame and of the server give their own.
  using Dispatcher = std::function<json(ToolRouter& router, const std::string& name, const json& arguments)>;

  // The router of the running server, over liveToolServices().
  static ToolRouter& shared();
  // The tool handlers work with what `services` names.
  explicit ToolRouter(const tools::ToolServices& services, Dispatcher dispatcher = {});

  // The answer to one JSON-RPC message; nothing for a notification or for a
  // body that is no JSON object (json_rpc_handler.cpp).
  std::optional<std::string> handleRequest(const std::string& body);

  // The session's intent and tool filter; a change of filter tells every
  // event stream that the tool list changed.
  tools::RouterSession& session() { return session_; }

  // The frame every call runs through, nested calls included.
  json callTool(const std::string& name, const json& arguments);

  // Routes one call to the tool handler that owns it.
  json dispatch(const std::string& name, const json& arguments);

 private:
  tools::RouterSession session_;
  // Registered once in the constructor; read-only afterwards, so the
  // connection threads share it without a lock.
  const tools::HandlerRegistry handlers_;
  // A new client's initialize ends a browser's accessibility session and
  // forgets the site's tips; each call's answer gets its relevant ones.
  SessionManager& nativeSession_;
  NoteEmbeddingEngine& tips_;
  const Dispatcher dispatcher_;  // empty: dispatch
};

// The services the running server's tool handlers work with
// (tool_services_live.cpp).
tools::ToolServices liveToolServices();

}  // namespace vexa
