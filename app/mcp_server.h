#pragma once
// The MCP endpoint: HTTP/1.1 on the loopback interface, connections kept
// alive, bearer-token authenticated; POSTs go to the JSON-RPC handler, GETs
// open a session's event stream, DELETEs end a session. The listener and the
// connections wait on the connection table's context (connection_table.h);
// requests run on the request threads (request_workers.h).
#include <cstdint>
#include <memory>
#include <string>

namespace vexa {

class ToolRouter;

class McpServer {
 public:
  // POSTs are answered by the running server's router, made on the first
  // request, or by the one given.
  McpServer(std::uint16_t port, std::string token);
  McpServer(std::uint16_t port, std::string token, ToolRouter& router);
  // The application keeps its server for the whole process; tests end theirs.
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // Binds 127.0.0.1:port and accepts from then on; false, with the failure
  // logged, when the port cannot be bound.
  bool start();

  // The port actually bound (tests ask for port 0), or 0 before start.
  std::uint16_t boundPort() const { return boundPort_; }

 private:
  class Listener;

  std::shared_ptr<Listener> listener;
  std::uint16_t port;
  std::shared_ptr<const std::string> token;
  ToolRouter* router_ = nullptr;  // none: ToolRouter::shared()
  std::uint16_t boundPort_ = 0;
};

}  // namespace vexa
