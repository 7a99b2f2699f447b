#pragma once
// The MCP endpoint: HTTP/1.1 on the loopback interface, connections kept
// alive, bearer-token authenticated; POSTs go to the JSON-RPC handler, GETs
// open a session's event stream, DELETEs end a session. Connections wait on
// the connection table's context (connection_table.h); requests run on the
// request threads (request_workers.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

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
  void acceptConnection();
  void adopt(int fd);

  boost::asio::io_context io_;
  std::optional<boost::asio::ip::tcp::acceptor> listener;
  boost::asio::steady_timer retryTimer_{io_};
  std::uint16_t port;
  std::shared_ptr<const std::string> token;
  ToolRouter* router_ = nullptr;  // none: ToolRouter::shared()
  std::uint16_t boundPort_ = 0;
  std::thread acceptThread_;
};

}  // namespace vexa
