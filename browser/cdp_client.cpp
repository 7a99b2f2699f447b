#include "browser/cdp_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/log.h"
#include "base/http_client.h"
#include "base/semaphore.h"

namespace vexa {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kVersionTimeout = std::chrono::seconds(5);
constexpr auto kTargetsTimeout = std::chrono::seconds(60);

struct ParsedURL {
  std::string host, port, target;
};

// ws://host:port/path, the only form DevTools hands out.
std::optional<ParsedURL> parseWebSocketURL(const std::string& text) {
  const std::string scheme = "ws://";
  if (text.rfind(scheme, 0) != 0) return std::nullopt;
  std::string rest = text.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  ParsedURL url;
  url.target = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos || authority.empty()) {
    url.host = authority;
    url.port = "80";
  } else {
    url.host = authority.substr(0, colon);
    url.port = authority.substr(colon + 1);
  }
  if (url.host.empty() || url.port.empty() || url.port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  if (url.host.front() == '[' && url.host.back() == ']') url.host = url.host.substr(1, url.host.size() - 2);
  return url;
}

struct PendingCall {
  std::optional<json> result;
  std::shared_ptr<base::Semaphore> done = std::make_shared<base::Semaphore>();
};

// What a reply leaves for its waiter.
json replyResult(const json& message) {
  if (auto it = message.find("result"); it != message.end() && it->is_object()) return *it;
  if (auto it = message.find("error"); it != message.end() && it->is_object()) {
    auto text = it->find("message");
    return json{{"error", text != it->end() && text->is_string() ? text->get<std::string>() : "CDP error"}};
  }
  return json{{"status", "ok"}};
}

}  // namespace

// Everything the connection's thread touches lives here, kept alive by that
// thread until it ends, so a client released inside an event handler cannot
// pull the state from under it.
struct CDPClient::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;

  // Touched only on the connection's thread.
  std::optional<websocket::stream<beast::tcp_stream>> socket;
  beast::flat_buffer readBuffer;
  std::deque<std::pair<std::string, std::string>> writeQueue;  // (method, text)
  bool writing = false;
  bool closing = false;

  std::atomic<bool> connected{false};
  std::atomic<bool> hasSocket{false};

  std::mutex pendingLock;
  std::map<int64_t, PendingCall> pendingCalls;  // guarded by pendingLock
  int64_t nextId = 1;                           // guarded by pendingLock

  std::mutex eventLock;
  std::map<std::string, std::vector<EventHandler>> eventHandlers;  // guarded by eventLock

  int64_t enterCall() {
    std::lock_guard lock(pendingLock);
    int64_t id = nextId++;
    pendingCalls.emplace(id, PendingCall{});
    return id;
  }

  std::pair<bool, std::optional<json>> awaitCall(int64_t id, std::chrono::milliseconds timeout) {
    std::shared_ptr<base::Semaphore> done;
    {
      std::lock_guard lock(pendingLock);
      done = pendingCalls.at(id).done;
    }
    bool signalled = done->wait(timeout);
    std::lock_guard lock(pendingLock);
    auto node = pendingCalls.extract(id);
    return {signalled, node.empty() ? std::nullopt : node.mapped().result};
  }

  void wakeAll() {
    std::vector<std::shared_ptr<base::Semaphore>> waiters;
    {
      std::lock_guard lock(pendingLock);
      for (auto& [id, call] : pendingCalls) waiters.push_back(call.done);
      pendingCalls.clear();
    }
    for (auto& w : waiters) w->signal();
  }

  void queueText(std::string method, std::string text) {
    asio::post(io, [this, method = std::move(method), text = std::move(text)]() mutable {
      if (!socket || closing) {
        Log::error("cdp", "Send error for " + method + ": the socket is closed");
        return;
      }
      writeQueue.emplace_back(std::move(method), std::move(text));
      if (!writing) writeNext();
    });
  }

  void writeNext() {
    if (writeQueue.empty() || !socket) {
      writing = false;
      return;
    }
    writing = true;
    socket->text(true);
    socket->async_write(asio::buffer(writeQueue.front().second), [this](beast::error_code ec, size_t) {
      if (ec) Log::error("cdp", "Send error for " + writeQueue.front().first + ": " + ec.message());
      writeQueue.pop_front();
      if (ec) {
        writing = false;
        return;
      }
      writeNext();
    });
  }

  void readNext() {
    socket->async_read(readBuffer, [this](beast::error_code ec, size_t) {
      if (ec) {
        endReceiving(ec);
        return;
      }
      std::string text = beast::buffers_to_string(readBuffer.data());
      readBuffer.consume(readBuffer.size());
      route(text);
      readNext();
    });
  }

  void endReceiving(const beast::error_code& ec) {
    if (ec == websocket::error::closed) {
      Log::info("cdp", "WebSocket closed: " + std::to_string(socket->reason().code));
    } else if (connected && ec != asio::error::operation_aborted) {
      Log::error("cdp", "Receive error: " + ec.message());
    }
    connected = false;
    // No reply can arrive any more, so nobody is left waiting for one.
    wakeAll();
  }

  void route(const std::string& text) {
    auto message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;
    if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
      std::lock_guard lock(pendingLock);
      auto it = pendingCalls.find(id->get<int64_t>());
      if (it == pendingCalls.end()) return;
      it->second.result = replyResult(message);
      it->second.done->signal();
      return;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    auto params = message.find("params");
    json eventParams = params != message.end() && params->is_object() ? *params : json::object();
    std::vector<EventHandler> handlers;
    {
      std::lock_guard lock(eventLock);
      if (auto it = eventHandlers.find(method->get<std::string>()); it != eventHandlers.end()) handlers = it->second;
    }
    for (const auto& handler : handlers) handler(eventParams);
  }

  // Opens the socket on the connection's thread; the caller waits on opened.
  void open(ParsedURL url, std::shared_ptr<base::Semaphore> opened, std::shared_ptr<bool> ok) {
    asio::post(io, [this, url = std::move(url), opened, ok] {
      auto resolver = std::make_shared<tcp::resolver>(io);
      auto fail = [opened](const std::string& what, const beast::error_code& ec) {
        Log::error("cdp", "WebSocket failed to open (" + what + "): " + ec.message());
        opened->signal();
      };
      resolver->async_resolve(url.host, url.port, [this, url, opened, ok, resolver, fail](
                                                      beast::error_code ec, tcp::resolver::results_type found) {
        if (ec) return fail("resolve", ec);
        socket.emplace(io);
        socket->read_message_max(kMaxMessageBytes);
        beast::get_lowest_layer(*socket).expires_after(kConnectTimeout);
        beast::get_lowest_layer(*socket).async_connect(found, [this, url, opened, ok, fail](beast::error_code ec,
                                                                                           tcp::endpoint) {
          if (ec) return fail("connect", ec);
          socket->async_handshake(url.host + ":" + url.port, url.target, [this, opened, ok, fail](beast::error_code ec) {
            if (ec) return fail("handshake", ec);
            if (closing) return opened->signal();
            beast::get_lowest_layer(*socket).expires_never();
            hasSocket = true;
            *ok = true;
            Log::info("cdp", "WebSocket opened");
            opened->signal();
            readNext();
          });
        });
      });
    });
  }

  void close() {
    asio::post(io, [this] {
      if (!socket || closing) return;
      closing = true;
      if (!hasSocket.exchange(false)) {
        beast::get_lowest_layer(*socket).close();  // cancels a connect still under way
        return;
      }
      beast::get_lowest_layer(*socket).expires_after(std::chrono::seconds(2));
      socket->async_close(websocket::close_code::going_away, [this](beast::error_code) {
        beast::error_code ignored;
        beast::get_lowest_layer(*socket).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(*socket).close();
      });
    });
  }
};

CDPClient::CDPClient() : impl_(std::make_shared<Impl>()) {
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

CDPClient::~CDPClient() {
  disconnect();
  impl_->work.reset();
  // The socket's last completions finish on the connection's thread, which
  // owns a reference to the state and lets go of it when it ends.
  asio::post(impl_->io, [impl = impl_.get()] { impl->io.stop(); });
  if (impl_->thread.get_id() == std::this_thread::get_id()) impl_->thread.detach();
  else impl_->thread.join();
}

bool CDPClient::connect(const std::string& webSocketURL) {
  auto url = parseWebSocketURL(webSocketURL);
  if (!url) {
    Log::error("cdp", "Invalid WebSocket URL: " + webSocketURL);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  auto opened = std::make_shared<base::Semaphore>();
  auto ok = std::make_shared<bool>(false);
  impl_->open(*url, opened, ok);
  bool signalled = opened->wait(kConnectTimeout);

  int64_t id = impl_->enterCall();
  if (signalled && *ok) {
    impl_->queueText("Browser.getVersion", json{{"id", id}, {"method", "Browser.getVersion"}}.dump());
  } else {
    Log::error("cdp", "Test send failed: the socket did not open");
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto [replied, result] =
      signalled && *ok ? impl_->awaitCall(id, std::max(left, std::chrono::milliseconds(0)))
                       : impl_->awaitCall(id, std::chrono::milliseconds(0));
  if (!replied || !result) {
    Log::error("cdp", "Connection verification timed out");
    impl_->close();
    return false;
  }
  impl_->connected = true;
  Log::info("cdp", "Connected to " + webSocketURL);
  return true;
}

json CDPClient::send(const std::string& method, const std::optional<json>& params,
                     std::chrono::milliseconds timeout) {
  if (!impl_->connected || !impl_->hasSocket) return json{{"error", "CDP not connected"}};
  int64_t id = impl_->enterCall();
  json command = {{"id", id}, {"method", method}};
  if (params) command["params"] = *params;
  std::string text;
  try {
    text = command.dump();
  } catch (const json::exception&) {
    std::lock_guard lock(impl_->pendingLock);
    impl_->pendingCalls.erase(id);
    return json{{"error", "Failed to serialize CDP command"}};
  }
  impl_->queueText(method, std::move(text));
  auto [replied, result] = impl_->awaitCall(id, timeout);
  if (!replied) return json{{"error", "CDP command '" + method + "' timed out"}};
  if (result) return std::move(*result);
  return json{{"error", "No result for '" + method + "'"}};
}

void CDPClient::on(const std::string& method, EventHandler handler) {
  std::lock_guard lock(impl_->eventLock);
  impl_->eventHandlers[method].push_back(std::move(handler));
}

void CDPClient::disconnect() {
  impl_->connected = false;
  impl_->close();
  impl_->wakeAll();
}

bool CDPClient::isConnected() const { return impl_->connected; }

std::vector<json> CDPClient::fetchTargets(uint16_t port) {
  base::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/json";
  request.timeout = kTargetsTimeout;
  request.followRedirects = false;
  auto response = base::httpRequest(request);
  if (!response) return {};
  auto list = json::parse(response->body, nullptr, false);
  if (!list.is_array()) return {};
  std::vector<json> targets;
  for (auto& entry : list) {
    if (!entry.is_object()) return {};
    targets.push_back(std::move(entry));
  }
  return targets;
}

std::optional<json> CDPClient::fetchVersion(uint16_t port) {
  base::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/json/version";
  request.timeout = kVersionTimeout;
  request.connectTimeout = kVersionTimeout;
  request.followRedirects = false;
  auto response = base::httpRequest(request);
  if (!response) return std::nullopt;
  auto record = json::parse(response->body, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  return record;
}

std::optional<std::string> CDPClient::browserWebSocketURL(uint16_t port) {
  auto version = fetchVersion(port);
  if (!version) return std::nullopt;
  auto url = version->find("webSocketDebuggerUrl");
  if (url == version->end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

}  // namespace vexa
