#include "app/mcp_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "app/connection_table.h"
#include "app/http_request.h"
#include "app/request_workers.h"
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
// How long a kept-alive connection may wait for its next request; clients
// are told, so they stop reusing it a moment before.
constexpr auto keepAliveIdle = 60s;
constexpr std::string_view keepAliveHeaders = "Connection: keep-alive\r\nKeep-Alive: timeout=60\r\n";
// How long the body of a refused request is read and dropped.
constexpr auto refusedBodyDrain = 2s;

constexpr std::string_view preflightAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, DELETE, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization, Mcp-Session-Id, Accept\r\n"
    "Access-Control-Expose-Headers: Mcp-Session-Id\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n\r\n";

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 406: return "Not Acceptable";
    case 413: return "Payload Too Large";
  }
  return "Error";
}

// An answer and whether the connection ends with it.
struct Answer {
  std::string bytes;
  bool close = true;
};

Answer answerFor(int status, std::string_view body, bool keepAlive,
                 const std::optional<std::string>& sessionId = std::nullopt) {
  std::string answer;
  answer.reserve(body.size() + 256);
  answer.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reasonPhrase(status)).append("\r\n");
  answer.append("Content-Type: application/json\r\n");
  answer.append("Access-Control-Allow-Origin: *\r\n");
  answer.append("Access-Control-Expose-Headers: Mcp-Session-Id\r\n");
  answer.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  if (sessionId) answer.append("Mcp-Session-Id: ").append(*sessionId).append("\r\n");
  // Saying so keeps clients from sending the next request on a socket that
  // is about to close.
  if (keepAlive)
    answer.append(keepAliveHeaders);
  else
    answer.append("Connection: close\r\n");
  answer.append("\r\n").append(body);
  return {std::move(answer), !keepAlive};
}

std::string refusalBytes(int status, std::string_view body) { return answerFor(status, body, false).bytes; }

void closeNow(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// A connection pushed out or refused is reset: its peer learns at once, and
// the flood that caused it leaves no closing sockets behind.
void resetNow(int fd) {
  linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(fd);
}

void resetNow(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::socket::linger(true, 0), ignored);
  socket.close(ignored);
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

  // The connection then reads its end and detaches the stream.
  void end() override {
    std::lock_guard guard(mutex_);
    if (!closed_) ::shutdown(fd_, SHUT_RDWR);
  }

  // Called on the connection's context before it closes the socket.
  void markClosed() {
    std::lock_guard guard(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  int fd_;
  bool closed_ = false;  // guarded by mutex_
};

// The refusal of an event-stream request, or nothing when it may open.
std::optional<std::string> refuseStream(const http::Request& request) {
  std::string accept = base::asciiLower(request.headerValue("Accept").value_or(""));
  if (accept.find("text/event-stream") == std::string::npos)
    return refusalBytes(406, R"({"error":"GET /mcp requires Accept: text/event-stream"})");
  auto sessionId = request.headerValue("Mcp-Session-Id");
  if (!sessionId) return refusalBytes(400, R"({"error":"missing Mcp-Session-Id header"})");
  if (!StreamableHTTPRegistry::shared().touch(*sessionId)) return refusalBytes(404, R"({"error":"unknown session"})");
  return std::nullopt;
}

std::string streamHandshake(const std::string& sessionId) {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/event-stream\r\n"
         "Cache-Control: no-cache, no-transform\r\n"
         "Connection: keep-alive\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Expose-Headers: Mcp-Session-Id\r\n"
         "Mcp-Session-Id: " + sessionId + "\r\n\r\n"
         ": vexa-mcp-sse\r\n\r\n";
}

bool isInitializeRequest(const std::string& body) {
  auto parsed = base::parseJson(body);
  if (!parsed || !parsed->is_object()) return false;
  auto method = parsed->find("method");
  return method != parsed->end() && method->is_string() && *method == "initialize";
}

// The session a request names: nothing without the header, else the id of a
// live session or the refusal. Only the form we mint may go back in a head.
struct NamedSession {
  std::optional<std::string> id;
  std::optional<Answer> refusal;
};

NamedSession namedSession(const http::Request& request, bool keepAlive) {
  auto header = request.headerValue("Mcp-Session-Id");
  if (!header) return {};
  if (!StreamableHTTPRegistry::isMintedForm(*header))
    return {std::nullopt, answerFor(400, R"({"error":"invalid Mcp-Session-Id header"})", keepAlive)};
  // Never issued, or ended: the client starts a new session.
  if (!StreamableHTTPRegistry::shared().touch(*header))
    return {std::nullopt, answerFor(404, R"({"error":"unknown session"})", keepAlive)};
  return {std::move(header), std::nullopt};
}

// On a request thread: the whole tool call runs here.
Answer servePost(const http::Request& request, ToolRouter* router) {
  bool keepAlive = request.keepsAlive();
  std::optional<std::string> sessionId;
  if (isInitializeRequest(request.body)) {
    sessionId = StreamableHTTPRegistry::shared().mintSession();
  } else {
    auto named = namedSession(request, keepAlive);
    if (named.refusal) return std::move(*named.refusal);
    sessionId = std::move(named.id);
  }
  if (auto response = (router ? *router : ToolRouter::shared()).handleRequest(request.body))
    return answerFor(200, *response, keepAlive, sessionId);
  // A notification or a client's response: taken, nothing to answer.
  return answerFor(202, "", keepAlive, sessionId);
}

Answer serveDelete(const http::Request& request) {
  bool keepAlive = request.keepsAlive();
  if (!request.headerValue("Mcp-Session-Id"))
    return answerFor(400, R"({"error":"missing Mcp-Session-Id header"})", keepAlive);
  auto named = namedSession(request, keepAlive);
  if (named.refusal) return std::move(*named.refusal);
  StreamableHTTPRegistry::shared().endSession(*named.id);
  return answerFor(200, "", keepAlive);
}

// What to do with a request once its head is read, before any body byte is
// looked at: refusals never wait for a body.
struct HeadDecision {
  enum class Next { answer, readBody, stream } next;
  std::string answer;  // the whole answer, for Next::answer
};

HeadDecision decideOnHead(const http::Request& request, const std::string& token) {
  auto refuse = [](int status, std::string_view body) {
    return HeadDecision{HeadDecision::Next::answer, refusalBytes(status, body)};
  };
  if (auto refused = foreignOrigin(request)) {
    Log::error("mcp-http", "Refused a request from " + *refused);
    return refuse(403, R"({"error":"forbidden origin"})");
  }
  if (request.method == "OPTIONS") return {HeadDecision::Next::answer, std::string(preflightAnswer)};
  bool served = request.method == "GET" || request.method == "POST" || request.method == "DELETE";
  if (!served || request.path != "/mcp") return refuse(404, R"({"error":"not found"})");
  if (!http::isAuthorized(request, token)) return refuse(401, R"({"error":"unauthorized"})");
  if (request.method == "GET") return {HeadDecision::Next::stream, {}};
  return {HeadDecision::Next::readBody, {}};
}

// One connection on the connection table's context, for as many requests as
// the client sends on it. Waiting costs no thread: only a whole request goes
// to a request thread, since a tool call may block for minutes and must not
// hold up anyone else; its answer is written back from the context.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const std::string> token, ToolRouter* router)
      : socket_(std::move(socket)), deadline_(socket_.get_executor()), token_(std::move(token)), router_(router) {}

  // A request that came with the connection is read at once, before newer
  // connections can push this one out.
  void start() {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    // Answers go out whole in one write; Nagle would only hold their tail back.
    socket_.set_option(tcp::no_delay(true), ignored);
    if (!admit(Standing::unproven)) return;
    armDeadline(headDeadline);
    receive();
  }

 private:
  using Standing = ConnectionPlaces::Standing;

  static ConnectionPlaces& places() { return ConnectionTable::shared().places(); }

  bool admit(Standing standing) {
    std::weak_ptr<Connection> weak = weak_from_this();
    entry_ = places().admit([weak] {
      if (auto self = weak.lock()) self->pushedOut();
    }, standing);
    if (!entry_) resetNow(socket_);
    return entry_.has_value();
  }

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
    if (betweenRequests_) {
      // The next request has begun: its head gets the usual time.
      betweenRequests_ = false;
      armDeadline(headDeadline);
    }
    advance(framer_.feed(std::string_view(chunk().data(), n)));
  }

  void advance(http::RequestFramer::Status status) {
    switch (status) {
      case http::RequestFramer::Status::incomplete:
        if (readingBody_) armDeadline(bodyIdleDeadline);
        return awaitBytes();
      case http::RequestFramer::Status::head: return onHead();
      case http::RequestFramer::Status::complete: return serve();
      case http::RequestFramer::Status::invalid: return finish();
      case http::RequestFramer::Status::badHead:
        return answerAndClose(refusalBytes(400, R"({"error":"malformed request head"})"));
      case http::RequestFramer::Status::tooLarge:
        return answerAndClose(refusalBytes(413, R"({"error":"request too large"})"));
    }
  }

  void onHead() {
    HeadDecision decision = decideOnHead(framer_.request(), *token_);
    switch (decision.next) {
      case HeadDecision::Next::answer: return answerAndClose(std::move(decision.answer));
      case HeadDecision::Next::stream: return openStream();
      case HeadDecision::Next::readBody:
        readingBody_ = true;
        places().promote(*entry_, Standing::sending);
        return advance(framer_.feed({}));
    }
  }

  // Answers from the context without a thread; the close follows a moment
  // later so the answer is not cut short by a reset. A client still sending
  // a body it was refused would get a reset that can swallow the answer, so
  // what it sends meanwhile is read and dropped, never kept, for a short while.
  void answerAndClose(std::string answer) {
    auto bytes = std::make_shared<std::string>(std::move(answer));
    bool drain = framer_.awaitingBody();
    armDeadline(headDeadline);
    boost::asio::async_write(socket_, boost::asio::buffer(*bytes),
                             [self = shared_from_this(), bytes, drain](const boost::system::error_code&, std::size_t) {
                               self->closeAfter(drain ? refusedBodyDrain : closeDelay);
                               if (drain) self->dropIncoming();
                             });
  }

  void closeAfter(std::chrono::steady_clock::duration delay) {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    deadline_.expires_after(delay);
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec != boost::asio::error::operation_aborted) self->finish();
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

  // The request is whole: it leaves the table's waiting connections and runs
  // on a request thread.
  void serve() {
    becomeBusy();
    bool posted = RequestWorkers::shared().post([self = shared_from_this()] {
      const http::Request& request = self->framer_.request();
      Answer answer = request.method == "DELETE" ? serveDelete(request) : servePost(request, self->router_);
      boost::asio::post(self->socket_.get_executor(),
                        [self, answer = std::move(answer)]() mutable { self->deliver(std::move(answer)); });
    });
    if (!posted) {
      closeNow(socket_);
      places().releaseBusy();
    }
  }

  void becomeBusy() {
    deadline_.cancel();
    places().moveToBusy(*entry_);
    entry_.reset();
  }

  void deliver(Answer answer) {
    auto bytes = std::make_shared<std::string>(std::move(answer.bytes));
    boost::asio::async_write(
        socket_, boost::asio::buffer(*bytes),
        [self = shared_from_this(), bytes, close = answer.close](const boost::system::error_code& ec, std::size_t) {
          places().releaseBusy();
          if (ec) return self->finish();
          if (close) return self->closeAfter(closeDelay);
          self->awaitNextRequest();
        });
  }

  // Kept alive: the connection waits among the table's others for its next
  // request, which may already have arrived behind the last.
  void awaitNextRequest() {
    std::string rest(framer_.rest());
    framer_ = http::RequestFramer();
    readingBody_ = false;
    if (!admit(Standing::keptAlive)) return;
    if (rest.empty()) {
      betweenRequests_ = true;
      armDeadline(keepAliveIdle);
      return awaitBytes();
    }
    armDeadline(headDeadline);
    advance(framer_.feed(rest));
  }

  // An event stream holds its connection until either side ends it; the
  // client never speaks on it, so a read ends only when it goes away.
  void openStream() {
    if (auto refusal = refuseStream(framer_.request())) return answerAndClose(std::move(*refusal));
    becomeBusy();
    std::string sessionId = *framer_.request().headerValue("Mcp-Session-Id");
    auto bytes = std::make_shared<std::string>(streamHandshake(sessionId));
    boost::asio::async_write(socket_, boost::asio::buffer(*bytes),
                             [self = shared_from_this(), bytes, sessionId](const boost::system::error_code& ec, std::size_t) {
                               if (ec) {
                                 Log::error("mcp-http", "SSE handshake failed: " + ec.message());
                                 closeNow(self->socket_);
                                 places().releaseBusy();
                                 return;
                               }
                               auto stream = std::make_shared<SocketEventStream>(self->socket_.native_handle());
                               // An ended session takes no stream: it closes at once.
                               if (!StreamableHTTPRegistry::shared().attachSSE(sessionId, stream)) stream->end();
                               self->awaitStreamEnd(stream);
                             });
  }

  void awaitStreamEnd(std::shared_ptr<SocketEventStream> stream) {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), stream](const boost::system::error_code& ec) {
      boost::system::error_code readError = ec;
      std::size_t n = 0;
      if (!readError) n = self->socket_.read_some(boost::asio::buffer(chunk()), readError);
      if (readError == boost::asio::error::would_block || (!readError && n > 0))
        return self->awaitStreamEnd(stream);
      stream->markClosed();
      StreamableHTTPRegistry::shared().detachSSE(stream.get());
      closeNow(self->socket_);
      places().releaseBusy();
    });
  }

  // The table needs the room, and this connection is the one it can best spare.
  void pushedOut() {
    entry_.reset();
    deadline_.cancel();
    resetNow(socket_);
  }

  void finish() {
    if (entry_) places().forget(*entry_);
    entry_.reset();
    deadline_.cancel();
    closeNow(socket_);
  }

  tcp::socket socket_;
  boost::asio::steady_timer deadline_;
  std::shared_ptr<const std::string> token_;
  ToolRouter* router_;
  http::RequestFramer framer_;
  std::optional<ConnectionPlaces::Entry> entry_;
  bool readingBody_ = false;
  bool betweenRequests_ = false;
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

// The listening socket, on the connection table's context. Connections are
// taken off the backlog a few at a time and given their place in the table
// at once, so the process never holds more of them than the table admits,
// and a connection whose request has arrived is read before the newer ones
// could push it out. Its handlers hold it, so the server may go first.
class McpServer::Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(tcp::acceptor acceptor, std::shared_ptr<const std::string> token, ToolRouter* router)
      : acceptor_(std::move(acceptor)), pause_(acceptor_.get_executor()), token_(std::move(token)), router_(router) {}

  ~Listener() {
    if (spare_ >= 0) ::close(spare_);
  }

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // On the context's thread from here on.
  void awaitConnections() {
    acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->acceptConnections();
    });
  }

  void close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    pause_.cancel();
    if (spare_ >= 0) ::close(spare_);
    spare_ = -1;
  }

 private:
  // Few enough that a connection's request, arrived meanwhile, is read long
  // before the table's places have all been given to newer connections.
  static constexpr int acceptBatch = 8;
  static constexpr auto troublePause = 50ms;
  static constexpr auto troubleLogInterval = 60s;

  static int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

  int acceptOne() { return ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC); }

  void acceptConnections() {
    // The spare comes back before any connection is given a descriptor.
    if (spare_ < 0) spare_ = openSpare();
    for (int taken = 0; taken < acceptBatch; ++taken) {
      int fd = acceptOne();
      if (fd >= 0) {
        adopt(fd);
        continue;
      }
      int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      Shed shed = error == EMFILE || error == ENFILE ? shedOne() : Shed::unable;
      auto now = std::chrono::steady_clock::now();
      if (!lastTroubleLogged_ || now - *lastTroubleLogged_ >= troubleLogInterval) {
        Log::error("mcp", "Accepting failed: " + std::error_code(error, std::system_category()).message());
        lastTroubleLogged_ = now;
      }
      if (shed == Shed::one) continue;
      if (shed == Shed::none) break;
      // Nothing to shed with, or another failure: a moment's rest rather
      // than a spin on the error.
      pause_.expires_after(troublePause);
      pause_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec) self->awaitConnections();
      });
      return;
    }
    awaitConnections();
  }

  // Out of descriptors: the spare is given up for a moment to take the
  // oldest waiting connection off the backlog and reset it, so the backlog
  // keeps moving and the connections behind it are reached.
  enum class Shed { one, none, unable };
  Shed shedOne() {
    if (spare_ < 0) spare_ = openSpare();
    if (spare_ < 0) return Shed::unable;
    ::close(spare_);
    int fd = acceptOne();
    int error = errno;
    if (fd >= 0) resetNow(fd);
    spare_ = openSpare();
    if (fd >= 0) return Shed::one;
    return error == EAGAIN || error == EWOULDBLOCK ? Shed::none : Shed::unable;
  }

  void adopt(int fd) {
    tcp::socket socket(acceptor_.get_executor());
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      resetNow(fd);
      return;
    }
    std::make_shared<Connection>(std::move(socket), token_, router_)->start();
  }

  tcp::acceptor acceptor_;
  boost::asio::steady_timer pause_;
  std::shared_ptr<const std::string> token_;
  ToolRouter* router_;
  int spare_ = openSpare();
  std::optional<std::chrono::steady_clock::time_point> lastTroubleLogged_;
};

McpServer::McpServer(std::uint16_t port, std::string token)
    : port(port), token(std::make_shared<const std::string>(std::move(token))) {}

McpServer::McpServer(std::uint16_t port, std::string token, ToolRouter& router)
    : port(port), token(std::make_shared<const std::string>(std::move(token))), router_(&router) {}

// The listener closes on its context; connections it accepted live on.
McpServer::~McpServer() {
  if (!listener) return;
  auto& context = ConnectionTable::shared().context();
  if (context.get_executor().running_in_this_thread()) {
    listener->close();
    return;
  }
  std::promise<void> closed;
  boost::asio::post(context, [listener = listener, &closed] {
    listener->close();
    closed.set_value();
  });
  closed.get_future().wait();
}

bool McpServer::start() {
  std::string failure;
  int fd = openListeningSocket(port, failure);
  if (fd < 0) {
    Log::error("mcp", "Failed to create listener: " + failure);
    return false;
  }
  auto& context = ConnectionTable::shared().context();
  boost::system::error_code ec;
  tcp::acceptor acceptor(context);
  acceptor.assign(tcp::v4(), fd, ec);
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) {
    ::close(fd);
    Log::error("mcp", "Failed to create listener: " + ec.message());
    return false;
  }
  boundPort_ = acceptor.local_endpoint().port();
  listener = std::make_shared<Listener>(std::move(acceptor), token, router_);
  Log::info("mcp", "Listening on 127.0.0.1:" + std::to_string(boundPort_));
  boost::asio::post(context, [listener = listener] { listener->awaitConnections(); });
  return true;
}

}  // namespace vexa
