#include "app/mcp_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/connection_table.h"
#include "app/http_request.h"
#include "app/request_origin.h"
#include "app/streamable_http_registry.h"
#include "app/tool_router.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"

namespace vexa {
namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t readChunk = 262144;
constexpr auto closeDelay = 100ms;
// A client has this long to send its whole head, and may pause this long
// within a body, before its connection is closed.
constexpr auto headDeadline = 10s;
constexpr auto bodyIdleDeadline = 30s;
// How long the body of a refused request is read and dropped.
constexpr auto refusedBodyDrain = 2s;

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
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 406: return "Not Acceptable";
    case 413: return "Payload Too Large";
  }
  return "Error";
}

std::string answerBytes(int status, std::string_view body, const std::optional<std::string>& sessionId = std::nullopt,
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
  return answer;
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
                  const std::optional<std::string>& sessionId = std::nullopt) {
  boost::system::error_code ignored;
  writeAll(socket, answerBytes(status, body, sessionId), ignored);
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
  std::string accept = base::asciiLower(request.headerValue("Accept").value_or(""));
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
    // The id goes back in the answer's head: only the form we mint may.
    if (!StreamableHTTPRegistry::isMintedForm(*header))
      return sendResponse(socket, 400, R"({"error":"invalid Mcp-Session-Id header"})");
    StreamableHTTPRegistry::shared().touch(*header);
    sessionId = std::move(header);
  }
  // The whole tool call runs here, on this connection's thread.
  if (auto response = ToolRouter::shared().handleRequest(request.body))
    sendResponse(socket, 200, *response, sessionId);
  else
    sendResponse(socket, 204, "", sessionId);
}

// What to do with a request once its head is read, before any body byte is
// looked at: refusals never wait for a body.
struct HeadDecision {
  enum class Next { answer, readBody, stream } next;
  std::string answer;  // the whole answer, for Next::answer
};

HeadDecision decideOnHead(const http::Request& request, const std::string& token) {
  auto refuse = [](int status, std::string_view body) {
    return HeadDecision{HeadDecision::Next::answer, answerBytes(status, body)};
  };
  if (auto refused = foreignOrigin(request)) {
    Log::error("mcp-http", "Refused a request from " + *refused);
    return refuse(403, R"({"error":"forbidden origin"})");
  }
  if (request.method == "OPTIONS") return {HeadDecision::Next::answer, std::string(preflightAnswer)};
  if ((request.method != "GET" && request.method != "POST") || request.path != "/mcp")
    return refuse(404, R"({"error":"not found"})");
  if (!http::isAuthorized(request, token)) return refuse(401, R"({"error":"unauthorized"})");
  if (request.method == "GET") return {HeadDecision::Next::stream, {}};
  return {HeadDecision::Next::readBody, {}};
}

// One connection from accept until its request is whole, on the connection
// table's context; then a thread of its own serves the request, since a tool
// call may block for minutes and must not hold up anyone else.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const std::string> token)
      : socket_(std::move(socket)), deadline_(socket_.get_executor()), token_(std::move(token)) {}

  void start() {
    auto& table = ConnectionTable::shared();
    std::weak_ptr<Connection> weak = weak_from_this();
    entry_ = table.admitReading([weak] {
      if (auto self = weak.lock()) self->pushedOut();
    });
    if (!entry_) return closeNow(socket_);
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    // Answers go out whole in one write; Nagle would only hold their tail back.
    socket_.set_option(tcp::no_delay(true), ignored);
    armDeadline(headDeadline);
    awaitBytes();
  }

 private:
  void armDeadline(std::chrono::steady_clock::duration after) {
    deadline_.expires_after(after);
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->finish();
    });
  }

  void awaitBytes() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return self->finish();
      self->receive();
    });
  }

  // Every connection reads through the context's one buffer; only what the
  // framer keeps belongs to the connection.
  static std::vector<char>& chunk() {
    static std::vector<char> buffer(readChunk);
    return buffer;
  }

  void receive() {
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(boost::asio::buffer(chunk()), ec);
    if (ec == boost::asio::error::would_block) return awaitBytes();
    if (ec || n == 0) return finish();
    switch (framer_.feed(std::string_view(chunk().data(), n))) {
      case http::RequestFramer::Status::incomplete:
        if (readingBody_) armDeadline(bodyIdleDeadline);
        return awaitBytes();
      case http::RequestFramer::Status::head: return onHead();
      case http::RequestFramer::Status::complete: return serveOnThread(&handlePost);
      case http::RequestFramer::Status::invalid: return finish();
      case http::RequestFramer::Status::badHead:
        return answerAndClose(answerBytes(400, R"({"error":"malformed request head"})"));
      case http::RequestFramer::Status::tooLarge:
        return answerAndClose(answerBytes(413, R"({"error":"request too large"})"));
    }
  }

  void onHead() {
    HeadDecision decision = decideOnHead(framer_.request(), *token_);
    switch (decision.next) {
      case HeadDecision::Next::answer: return answerAndClose(std::move(decision.answer));
      case HeadDecision::Next::stream: return serveOnThread(&handleSSE);
      case HeadDecision::Next::readBody:
        readingBody_ = true;
        switch (framer_.feed({})) {
          case http::RequestFramer::Status::complete: return serveOnThread(&handlePost);
          case http::RequestFramer::Status::incomplete:
            armDeadline(bodyIdleDeadline);
            return awaitBytes();
          default: return finish();
        }
    }
  }

  // Answers from the context without a thread; the close follows a moment
  // later, as for every answer. A client still sending a body it was refused
  // would get a reset that can swallow the answer, so what it sends meanwhile
  // is read and dropped, never kept, for a short while.
  void answerAndClose(std::string answer) {
    auto bytes = std::make_shared<std::string>(std::move(answer));
    bool drain = framer_.awaitingBody();
    armDeadline(headDeadline);
    boost::asio::async_write(socket_, boost::asio::buffer(*bytes),
                             [self = shared_from_this(), bytes, drain](const boost::system::error_code&, std::size_t) {
                               boost::system::error_code ignored;
                               self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                               self->deadline_.expires_after(drain ? refusedBodyDrain : closeDelay);
                               self->deadline_.async_wait([self](const boost::system::error_code& ec) {
                                 if (ec != boost::asio::error::operation_aborted) self->finish();
                               });
                               if (drain) self->dropIncoming();
                             });
  }

  void dropIncoming() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      boost::system::error_code readError;
      std::size_t n = self->socket_.read_some(boost::asio::buffer(chunk()), readError);
      if (readError == boost::asio::error::would_block) return self->dropIncoming();
      if (readError || n == 0) return self->finish();
      self->dropIncoming();
    });
  }

  void serveOnThread(void (*serve)(tcp::socket&, const http::Request&)) {
    auto& table = ConnectionTable::shared();
    deadline_.cancel();
    table.moveToBusy(*entry_);
    entry_.reset();
    boost::system::error_code ignored;
    socket_.non_blocking(false, ignored);
    try {
      std::thread([self = shared_from_this(), serve] {
        try {
          serve(self->socket_, self->framer_.request());
        } catch (const std::exception& e) {
          Log::error("mcp-http", std::string("connection failed: ") + e.what());
          closeNow(self->socket_);
        }
        ConnectionTable::shared().releaseBusy();
      }).detach();
    } catch (const std::system_error& e) {
      Log::error("mcp", std::string("cannot serve connection: ") + e.what());
      closeNow(socket_);
      table.releaseBusy();
    }
  }

  // The table needs the room: this connection waited longest.
  void pushedOut() {
    entry_.reset();
    finish();
  }

  void finish() {
    if (entry_) ConnectionTable::shared().forget(*entry_);
    entry_.reset();
    deadline_.cancel();
    closeNow(socket_);
  }

  tcp::socket socket_;
  boost::asio::steady_timer deadline_;
  std::shared_ptr<const std::string> token_;
  http::RequestFramer framer_;
  std::optional<ConnectionTable::Entry> entry_;
  bool readingBody_ = false;
};

// The listener and every accepted socket are closed on exec, so no program
// Vexa starts can hold the port or read a client's request.
int openListeningSocket(std::uint16_t port, std::string& failure) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure = std::error_code(errno, std::system_category()).message();
    return -1;
  }
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    failure = std::error_code(errno, std::system_category()).message();
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

McpServer::McpServer(std::uint16_t port, std::string token)
    : port(port), token(std::make_shared<const std::string>(std::move(token))) {}

McpServer::~McpServer() {
  io_.stop();
  if (acceptThread_.joinable()) acceptThread_.join();
}

bool McpServer::start() {
  std::string failure;
  int fd = openListeningSocket(port, failure);
  if (fd < 0) {
    Log::error("mcp", "Failed to create listener: " + failure);
    return false;
  }
  boost::system::error_code ec;
  tcp::acceptor acceptor(io_);
  acceptor.assign(tcp::v4(), fd, ec);
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) {
    ::close(fd);
    Log::error("mcp", "Failed to create listener: " + ec.message());
    return false;
  }
  boundPort_ = acceptor.local_endpoint().port();
  listener.emplace(std::move(acceptor));
  Log::info("mcp", "Listening on 127.0.0.1:" + std::to_string(boundPort_));
  acceptConnection();
  acceptThread_ = std::thread([this] { io_.run(); });
  return true;
}

void McpServer::acceptConnection() {
  listener->async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    for (;;) {
      int fd = ::accept4(listener->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        adopt(fd);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // Out of descriptors and the like: pause rather than spin on the error.
      Log::error("mcp", "Listener failed: " + std::error_code(errno, std::system_category()).message());
      retryTimer_.expires_after(std::chrono::seconds(1));
      retryTimer_.async_wait([this](const boost::system::error_code& waitError) {
        if (!waitError) acceptConnection();
      });
      return;
    }
    acceptConnection();
  });
}

void McpServer::adopt(int fd) {
  auto& context = ConnectionTable::shared().context();
  boost::asio::post(context, [fd, token = token, &context] {
    tcp::socket socket(context);
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    std::make_shared<Connection>(std::move(socket), token)->start();
  });
}

}  // namespace vexa
