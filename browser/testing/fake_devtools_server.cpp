/*
 * Runs a small DevTools look-alike on loopback, with one thread accepting and a further thread for
 * each connection. A connection starts with one HTTP request: a plain one gets a JSON answer and
 * ends, while an upgrade becomes a WebSocket whose messages are recorded and passed to the current
 * handler. The handler, the targets callback and the lists are shared with the test's thread under
 * lock_. Stopping goes from the acceptor to the connections, and then joins their threads.
 */
#include "browser/testing/fake_devtools_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <unistd.h>

namespace vexa::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// Write errors are dropped: when the client has gone, the handler carries on and the next read in
// serve ends the connection.
class SocketPeer : public FakeDevToolsServer::Peer {
 public:
  explicit SocketPeer(websocket::stream<tcp::socket&>& ws) : ws_(ws) {}
  void sendText(const std::string& text) override {
    ws_.text(true);
    boost::system::error_code ec;
    ws_.write(boost::asio::buffer(text), ec);
  }
  void sendBinary(const std::string& bytes) override {
    ws_.binary(true);
    boost::system::error_code ec;
    ws_.write(boost::asio::buffer(bytes), ec);
  }
  void close(uint16_t code) override {
    boost::system::error_code ec;
    ws_.close(websocket::close_reason(code), ec);
  }

 private:
  websocket::stream<tcp::socket&>& ws_;
};

}  // namespace

FakeDevToolsServer::FakeDevToolsServer(uint16_t port)
    : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port)) {
  port_ = acceptor_.local_endpoint().port();
  handler_ = [](Peer& peer, const json& command) { peer.reply(command["id"], json::object()); };
  // Started in the body, once every member exists: the loop uses lock_ and others declared after
  // thread_.
  thread_ = std::thread([this] { acceptLoop(); });
}

FakeDevToolsServer::~FakeDevToolsServer() {
  // Set before anything is woken, so that workers waiting in silent mode or between two messages
  // see it and return.
  stopping_ = true;
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
  thread_.join();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  std::vector<std::thread> workers;
  {
    std::lock_guard guard(lock_);
    for (int fd : wakeFds_) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    wakeFds_.clear();
    workers.swap(workers_);
  }
  // Joined without lock_, since a worker may still need it to record a command before it can
  // return.
  for (auto& w : workers) w.join();
}

std::string FakeDevToolsServer::webSocketURL() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/FAKE";
}

void FakeDevToolsServer::setTargets(std::function<json()> targets) {
  std::lock_guard guard(lock_);
  targets_ = std::move(targets);
}

json FakeDevToolsServer::listedTargets() {
  // Copied under the lock but called outside it, so the callback may itself use setTargets or
  // receivedCommands without deadlock.
  std::function<json()> targets;
  {
    std::lock_guard guard(lock_);
    targets = targets_;
  }
  if (targets) return targets();
  return json::array({{{"id", "FAKE"}, {"type", "page"}, {"url", "about:blank"}, {"title", ""},
                       {"webSocketDebuggerUrl", webSocketURL()}}});
}

void FakeDevToolsServer::setHandler(Handler handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

std::vector<json> FakeDevToolsServer::receivedCommands() {
  std::lock_guard guard(lock_);
  return commands_;
}

void FakeDevToolsServer::acceptLoop() {
  while (true) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*socket, ec);
    if (ec) return;
    std::lock_guard guard(lock_);
    wakeFds_.push_back(::dup(socket->native_handle()));
    workers_.emplace_back([this, socket] { serve(socket); });
  }
}

void FakeDevToolsServer::serve(std::shared_ptr<tcp::socket> connection) {
  tcp::socket& socket = *connection;
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  http::request<http::string_body> request;
  http::read(socket, buffer, request, ec);
  if (ec) return;
  while (silent_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (stopping_) return;

  // An upgrade is taken whatever its path; only plain requests are told apart by target.
  if (!websocket::is_upgrade(request)) {
    json body;
    std::string target(request.target());
    if (target == "/json/version")
      body = {{"Browser", "FakeDevTools/1.0"}, {"webSocketDebuggerUrl", webSocketURL()}};
    else if (target == "/json" || target == "/json/list")
      body = listedTargets();
    // A body still null marks an unknown path: "/x" gets a 404 with "{}" as its text.
    http::response<http::string_body> response{body.is_null() ? http::status::not_found : http::status::ok, 11};
    response.set(http::field::content_type, "application/json");
    response.body() = body.is_null() ? "{}" : body.dump();
    response.keep_alive(false);
    response.prepare_payload();
    http::write(socket, response, ec);
    return;
  }

  websocket::stream<tcp::socket&> ws(socket);
  ws.accept(request, ec);
  if (ec) return;
  SocketPeer peer(ws);
  while (!stopping_) {
    beast::flat_buffer message;
    ws.read(message, ec);
    if (ec) return;
    auto command = json::parse(beast::buffers_to_string(message.data()), nullptr, false);
    Handler handler;
    {
      std::lock_guard guard(lock_);
      // Recorded before the handler runs, so a client that has its reply will find the command in
      // receivedCommands.
      commands_.push_back(command);
      handler = handler_;
    }
    handler(peer, command);
  }
}

}  // namespace vexa::testing
