#include "app/mcp_server.h"

#include <unistd.h>

#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <chrono>
#include <exception>
#include <system_error>
#include <mutex>
#include <vector>

#include "app/http_request.h"
#include "app/log.h"
#include "app/streamable_http_registry.h"
#include "app/tool_router.h"
#include "base/json.h"

namespace vexa {
namespace {

using boost::asio::ip::tcp;

constexpr std::size_t readChunk = 262144;
constexpr auto closeDelay = std::chrono::milliseconds(100);

constexpr std::string_view preflightAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization, Mcp-Session-Id, Accept\r\n"
    "Access-Control-Expose-Headers: Mcp-Session-Id\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n\r\n";

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 406: return "Not Acceptable";
    case 413: return "Payload Too Large";
  }
  return "Error";
}

void closeNow(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// The client reads the answer by its Content-Length; the close follows a
// moment later so the answer is not cut short by a reset.
void closeAfterAnswer(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  std::this_thread::sleep_for(closeDelay);
  socket.close(ignored);
}

void writeAll(tcp::socket& socket, std::string_view bytes, boost::system::error_code& ec) {
  boost::asio::write(socket, boost::asio::buffer(bytes.data(), bytes.size()), ec);
}

void sendResponse(tcp::socket& socket, int status, std::string_view body,
                  const std::optional<std::string>& sessionId = std::nullopt,
                  std::string_view contentType = "application/json") {
  std::string answer;
  answer.reserve(body.size() + 256);
  answer.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reasonPhrase(status)).append("\r\n");
  answer.append("Content-Type: ").append(contentType).append("\r\n");
  answer.append("Access-Control-Allow-Origin: *\r\n");
  answer.append("Access-Control-Expose-Headers: Mcp-Session-Id\r\n");
  answer.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  if (sessionId) answer.append("Mcp-Session-Id: ").append(*sessionId).append("\r\n");
  // Every connection carries one request; saying so keeps clients from
  // sending the next request on a socket that is about to close.
  answer.append("Connection: close\r\n");
  answer.append("\r\n").append(body);
  boost::system::error_code ignored;
  writeAll(socket, answer, ignored);
  closeAfterAnswer(socket);
}

// An event stream over the connection's socket. Writes never block: a
// client that stops reading gets its stream ended, not the server stalled.
class SocketEventStream : public EventStream {
 public:
  explicit SocketEventStream(int fd) : fd_(fd) {}

  bool send(std::string_view bytes) override {
    std::lock_guard guard(mutex_);
    if (closed_) return false;
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Half an event would corrupt the stream; end it so the reader detaches.
        ::shutdown(fd_, SHUT_RDWR);
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Called by the connection's own thread before it closes the socket.
  void markClosed() {
    std::lock_guard guard(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  int fd_;
  bool closed_ = false;  // guarded by mutex_
};

void handleSSE(tcp::socket& socket, const http::Request& request) {
  auto& registry = StreamableHTTPRegistry::shared();
  std::string accept = request.headerValue("Accept").value_or("");
  std::transform(accept.begin(), accept.end(), accept.begin(), [](unsigned char c) { return std::tolower(c); });
  if (accept.find("text/event-stream") == std::string::npos)
    return sendResponse(socket, 406, R"({"error":"GET /mcp requires Accept: text/event-stream"})");
  auto sessionId = request.headerValue("Mcp-Session-Id");
  if (!sessionId) return sendResponse(socket, 400, R"({"error":"missing Mcp-Session-Id header"})");
  if (!registry.touch(*sessionId)) return sendResponse(socket, 404, R"({"error":"unknown session"})");

  std::string handshake =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-cache, no-transform\r\n"
      "Connection: keep-alive\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Access-Control-Expose-Headers: Mcp-Session-Id\r\n"
      "Mcp-Session-Id: " + *sessionId + "\r\n\r\n"
      ": vexa-mcp-sse\r\n\r\n";
  boost::system::error_code ec;
  writeAll(socket, handshake, ec);
  if (ec) {
    Log::error("mcp-http", "SSE handshake failed: " + ec.message());
    return closeNow(socket);
  }

  auto stream = std::make_shared<SocketEventStream>(socket.native_handle());
  registry.attachSSE(*sessionId, stream);
  // The client never speaks on a stream; a read ends only when it goes away.
  std::vector<char> discard(4096);
  while (!ec) socket.read_some(boost::asio::buffer(discard), ec);
  stream->markClosed();
  registry.detachSSE(stream.get());
  closeNow(socket);
}

bool isInitializeRequest(const std::string& body) {
  auto parsed = base::parseJson(body);
  if (!parsed || !parsed->is_object()) return false;
  auto method = parsed->find("method");
  return method != parsed->end() && method->is_string() && *method == "initialize";
}

void handlePost(tcp::socket& socket, const http::Request& request) {
  std::optional<std::string> sessionId;
  if (isInitializeRequest(request.body)) {
    sessionId = StreamableHTTPRegistry::shared().mintSession();
  } else if (auto header = request.headerValue("Mcp-Session-Id")) {
    StreamableHTTPRegistry::shared().touch(*header);
    sessionId = std::move(header);
  }
  // The whole tool call runs here, on this connection's thread.
  if (auto response = ToolRouter::shared().handleRequest(request.body))
    sendResponse(socket, 200, *response, sessionId);
  else
    sendResponse(socket, 204, "", sessionId);
}

void route(tcp::socket& socket, const http::Request& request, const std::string& token) {
  if (request.method == "OPTIONS") {
    boost::system::error_code ignored;
    writeAll(socket, preflightAnswer, ignored);
    return closeNow(socket);
  }
  if ((request.method == "GET" || request.method == "POST") && request.path == "/mcp") {
    if (!http::isAuthorized(request, token)) return sendResponse(socket, 401, R"({"error":"unauthorized"})");
    if (request.method == "GET") return handleSSE(socket, request);
    return handlePost(socket, request);
  }
  sendResponse(socket, 404, R"({"error":"not found"})");
}

// One connection, one request, on a thread of its own: a tool call may block
// for minutes and must not hold up anyone else.
void serveConnection(int fd, std::shared_ptr<const std::string> token) {
  // The socket lives on a context of this thread's own, so the connection
  // may outlast the server that accepted it.
  boost::asio::io_context io;
  boost::system::error_code adoptError;
  tcp::socket socket(io);
  socket.assign(tcp::v4(), fd, adoptError);
  if (adoptError) {
    ::close(fd);
    return;
  }
  try {
    // Answers go out whole in one write; Nagle would only hold their tail back.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    http::RequestFramer framer;
    std::vector<char> chunk(readChunk);
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
      if (ec || n == 0) return closeNow(socket);
      switch (framer.feed(std::string_view(chunk.data(), n))) {
        case http::RequestFramer::Status::incomplete: continue;
        case http::RequestFramer::Status::invalid: return closeNow(socket);
        case http::RequestFramer::Status::tooLarge:
          return sendResponse(socket, 413, R"({"error":"request too large"})");
        case http::RequestFramer::Status::complete: return route(socket, framer.request(), *token);
      }
    }
  } catch (const std::exception& e) {
    Log::error("mcp-http", std::string("connection failed: ") + e.what());
    closeNow(socket);
  }
}

}  // namespace

McpServer::McpServer(std::uint16_t port, std::string token)
    : port(port), token(std::make_shared<const std::string>(std::move(token))) {}

McpServer::~McpServer() {
  io_.stop();
  if (acceptThread_.joinable()) acceptThread_.join();
}

void McpServer::start() {
  boost::system::error_code ec;
  tcp::acceptor acceptor(io_);
  tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    Log::error("mcp", "Failed to create listener: " + ec.message());
    return;
  }
  boundPort_ = acceptor.local_endpoint().port();
  listener.emplace(std::move(acceptor));
  Log::info("mcp", "Listening on 127.0.0.1:" + std::to_string(boundPort_));
  acceptConnection();
  acceptThread_ = std::thread([this] { io_.run(); });
}

void McpServer::acceptConnection() {
  listener->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (!ec) {
      boost::system::error_code releaseError;
      int fd = socket.release(releaseError);
      if (releaseError) {
        Log::error("mcp", "cannot serve connection: " + releaseError.message());
      } else {
        try {
          std::thread(serveConnection, fd, token).detach();
        } catch (const std::system_error& e) {
          ::close(fd);
          Log::error("mcp", std::string("cannot serve connection: ") + e.what());
        }
      }
    } else if (ec != boost::asio::error::connection_aborted) {
      // Out of descriptors and the like: pause rather than spin on the error.
      Log::error("mcp", "Listener failed: " + ec.message());
      retryTimer_.expires_after(std::chrono::seconds(1));
      retryTimer_.async_wait([this](const boost::system::error_code& waitError) {
        if (!waitError) acceptConnection();
      });
      return;
    }
    acceptConnection();
  });
}

}  // namespace vexa
