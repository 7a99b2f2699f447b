#include "browser/cdp_client.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/http_client.h"
#include "base/json.h"
#include "base/log.h"
#include "base/semaphore.h"

namespace vexa {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kVersionTimeout = std::chrono::seconds(5);
constexpr auto kTargetsTimeout = std::chrono::seconds(60);

struct ParsedURL {
  std::string host, port, target;
  asio::ip::address address;
};

// ws://host:port/path with a loopback host, the only form DevTools hands out
// that Vexa follows: a name is never resolved, so a page cannot steer the
// connection elsewhere.
std::optional<ParsedURL> parseWebSocketURL(const std::string& text) {
  const std::string scheme = "ws://";
  if (text.rfind(scheme, 0) != 0) return std::nullopt;
  std::string rest = text.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  ParsedURL url;
  url.target = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos || authority.back() == ']') return std::nullopt;
  url.host = authority.substr(0, colon);
  url.port = authority.substr(colon + 1);
  if (url.host.empty() || url.port.empty() || url.port.size() > 5 ||
      url.port.find_first_not_of("0123456789") != std::string::npos || std::stoul(url.port) > 65535)
    return std::nullopt;
  std::string literal = url.host;
  if (literal == "localhost") literal = "127.0.0.1";
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') literal = literal.substr(1, literal.size() - 2);
  beast::error_code ec;
  url.address = asio::ip::make_address(literal, ec);
  if (ec || !url.address.is_loopback()) return std::nullopt;
  return url;
}

struct PendingCall {
  std::optional<json> result;
  Clock::time_point arrived{};  // when the reply was read, before it was parsed
  std::shared_ptr<base::Semaphore> done = std::make_shared<base::Semaphore>();
};

// What a reply leaves for its waiter, moved out of the reply: an
// accessibility tree or a DOM snapshot runs to megabytes.
json replyResult(json& message) {
  if (auto it = message.find("result"); it != message.end() && it->is_object()) return std::move(*it);
  if (auto it = message.find("error"); it != message.end() && it->is_object()) {
    auto text = it->find("message");
    return json{{"error", text != it->end() && text->is_string() ? text->get<std::string>() : "CDP error"}};
  }
  return json{{"status", "ok"}};
}

}  // namespace

// Everything the connection's thread touches lives here, kept alive by that
// thread until it ends, so a client released inside an event handler cannot
// pull the state from under it. A session on a target has no thread of its
// own: its parent's thread delivers its messages and writes its commands.
struct CDPClient::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;

  // Touched only on the connection's thread.
  std::optional<websocket::stream<beast::tcp_stream>> socket;
  beast::flat_buffer readBuffer;
  std::optional<asio::posix::stream_descriptor> pipeIn, pipeOut;
  std::array<char, 65536> chunk{};
  std::string pipeBuffer;  // bytes of messages not yet ended by their NUL
  size_t pipeScanned = 0;  // pipeBuffer holds no NUL before this offset
  std::deque<std::pair<std::string, std::string>> writeQueue;  // (method, bytes)
  bool writing = false;
  bool closing = false;

  // Set once, before the session is handed out.
  std::shared_ptr<Impl> parent;
  std::string sessionId;
  std::atomic<bool> detached{false};

  std::atomic<bool> connected{false};
  std::atomic<bool> hasTransport{false};

  std::mutex pendingLock;
  std::map<int64_t, PendingCall> pendingCalls;  // guarded by pendingLock
  int64_t nextId = 1;                           // guarded by pendingLock

  std::mutex eventLock;
  std::map<std::string, std::vector<EventHandler>> eventHandlers;  // guarded by eventLock

  std::mutex sessionLock;
  std::map<std::string, std::weak_ptr<Impl>> sessions;  // guarded by sessionLock

  void startThread(const std::shared_ptr<Impl>& self) {
    thread = std::thread([self] {
      // A write to a pipe whose browser is gone must fail with EPIPE rather
      // than end the process.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      self->io.run();
    });
  }

  int64_t takeId() {
    std::lock_guard lock(pendingLock);
    return nextId++;
  }

  // A command awaiting its reply: the id, and what its reply (or the end of
  // the connection) signals. The waiter keeps the signal itself, since the
  // entry may be gone by the time it waits.
  struct Call {
    int64_t id;
    std::shared_ptr<base::Semaphore> done;
  };

  Call enterCall() {
    std::lock_guard lock(pendingLock);
    int64_t id = nextId++;
    auto& call = pendingCalls.emplace(id, PendingCall{}).first->second;
    return {id, call.done};
  }

  struct Outcome {
    bool replied = false;
    std::optional<json> result;
    Clock::time_point arrived{};
  };

  // Past the time-out, `more` (when given) is asked once a second whether
  // the peer is worth waiting for a while longer.
  Outcome awaitCall(const Call& call, std::chrono::milliseconds timeout, const std::function<bool()>& more = {}) {
    bool signalled = call.done->wait(timeout);
    while (!signalled && more && more()) signalled = call.done->wait(std::chrono::seconds(1));
    std::lock_guard lock(pendingLock);
    auto node = pendingCalls.extract(call.id);
    if (node.empty()) return {signalled, std::nullopt};
    // Moved, not copied: copying and freeing a tree of megabytes cost more
    // than reading it off the socket.
    return {signalled, std::move(node.mapped().result), node.mapped().arrived};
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

  // The connection is over for good: nothing waits for a reply any more.
  void end() {
    connected = false;
    wakeAll();
  }

  // Sends one command, built with this client's id; a session's command
  // carries its session and goes out on the parent's transport.
  void queueCommand(const std::string& method, json command) {
    if (parent) command["sessionId"] = sessionId;
    parent ? parent->queueText(method, command.dump()) : queueText(method, command.dump());
  }

  void queueText(std::string method, std::string text) {
    asio::post(io, [this, method = std::move(method), text = std::move(text)]() mutable {
      if ((!socket && !pipeOut) || closing) {
        Log::error("cdp", "Send error for " + method + ": the connection is closed");
        return;
      }
      if (pipeOut) text.push_back('\0');
      writeQueue.emplace_back(std::move(method), std::move(text));
      if (!writing) writeNext();
    });
  }

  void writeNext() {
    if (writeQueue.empty() || (!socket && !pipeOut)) {
      writing = false;
      return;
    }
    writing = true;
    auto written = [this](beast::error_code ec, size_t) {
      if (ec) Log::error("cdp", "Send error for " + writeQueue.front().first + ": " + ec.message());
      writeQueue.pop_front();
      if (ec) {
        writing = false;
        return;
      }
      writeNext();
    };
    if (socket) {
      socket->text(true);
      socket->async_write(asio::buffer(writeQueue.front().second), written);
    } else {
      asio::async_write(*pipeOut, asio::buffer(writeQueue.front().second), written);
    }
  }

  void readSocket() {
    socket->async_read(readBuffer, [this](beast::error_code ec, size_t) {
      if (ec) return endReceiving(ec);
      // Parsed where it was read: a tree of megabytes is not copied first.
      auto data = readBuffer.cdata();
      route(std::string_view(static_cast<const char*>(data.data()), data.size()), Clock::now());
      readBuffer.consume(readBuffer.size());
      readSocket();
    });
  }

  void readPipe() {
    pipeIn->async_read_some(asio::buffer(chunk), [this](beast::error_code ec, size_t got) {
      if (ec) return endReceiving(ec);
      auto arrived = Clock::now();
      pipeBuffer.append(chunk.data(), got);
      size_t start = 0;
      for (size_t nul; (nul = pipeBuffer.find('\0', pipeScanned)) != std::string::npos; pipeScanned = start) {
        route(std::string_view(pipeBuffer).substr(start, nul - start), arrived);
        start = nul + 1;
      }
      pipeBuffer.erase(0, start);
      pipeScanned = pipeBuffer.size();
      if (pipeBuffer.size() > kMaxMessageBytes) return endReceiving(beast::error_code(asio::error::message_size));
      readPipe();
    });
  }

  void endReceiving(const beast::error_code& ec) {
    if (socket && ec == websocket::error::closed) {
      Log::info("cdp", "WebSocket closed: " + std::to_string(socket->reason().code));
    } else if (pipeIn && ec == asio::error::eof) {
      Log::info("cdp", "DevTools pipe closed");
    } else if (connected && ec != asio::error::operation_aborted) {
      Log::error("cdp", "Receive error: " + ec.message());
    }
    // No reply can arrive any more, so nobody is left waiting for one, on
    // this connection or on the sessions it carries.
    end();
    endSessions();
  }

  void endSessions() {
    std::map<std::string, std::weak_ptr<Impl>> ended;
    {
      std::lock_guard lock(sessionLock);
      ended.swap(sessions);
    }
    for (auto& [id, weak] : ended)
      if (auto session = weak.lock()) session->end();
  }

  void route(std::string_view text, Clock::time_point arrived) {
    // Page content comes back in these messages: parsed with the depth bound.
    auto parsed = base::parseJson(text);
    if (!parsed || !parsed->is_object()) return;
    json& message = *parsed;
    if (auto id = message.find("sessionId"); id != message.end() && id->is_string()) {
      std::shared_ptr<Impl> session;
      {
        std::lock_guard lock(sessionLock);
        if (auto it = sessions.find(id->get<std::string>()); it != sessions.end()) session = it->second.lock();
      }
      if (session) session->deliver(message, arrived);
      return;
    }
    deliver(message, arrived);
    if (message.value("method", "") == "Target.detachedFromTarget") {
      auto params = message.find("params");
      std::string ended = params != message.end() && params->is_object() ? params->value("sessionId", "") : "";
      std::shared_ptr<Impl> session;
      {
        std::lock_guard lock(sessionLock);
        if (auto node = sessions.extract(ended); !node.empty()) session = node.mapped().lock();
      }
      if (session) session->end();
    }
  }

  // A reply's result is moved out of the message.
  void deliver(json& message, Clock::time_point arrived) {
    if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
      std::lock_guard lock(pendingLock);
      auto it = pendingCalls.find(id->get<int64_t>());
      if (it == pendingCalls.end()) return;
      it->second.result = replyResult(message);
      it->second.arrived = arrived;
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
  void open(ParsedURL url, std::shared_ptr<base::Semaphore> opened) {
    asio::post(io, [this, url = std::move(url), opened] {
      auto fail = [opened](const std::string& what, const beast::error_code& ec) {
        Log::error("cdp", "WebSocket failed to open (" + what + "): " + ec.message());
        opened->signal();
      };
      socket.emplace(io);
      socket->read_message_max(kMaxMessageBytes);
      beast::get_lowest_layer(*socket).expires_after(kConnectTimeout);
      tcp::endpoint endpoint(url.address, static_cast<uint16_t>(std::stoul(url.port)));
      beast::get_lowest_layer(*socket).async_connect(endpoint, [this, url, opened, fail](beast::error_code ec) {
        if (ec) return fail("connect", ec);
        // A command larger than one frame goes out in several writes; with
        // Nagle's delay each later write would wait for the browser's
        // delayed acknowledgement, some 40 ms per large command.
        beast::error_code ignored;
        beast::get_lowest_layer(*socket).socket().set_option(tcp::no_delay(true), ignored);
        socket->async_handshake(url.host + ":" + url.port, url.target, [this, opened, fail](beast::error_code ec) {
          if (ec) return fail("handshake", ec);
          if (closing) return opened->signal();
          beast::get_lowest_layer(*socket).expires_never();
          hasTransport = true;
          Log::info("cdp", "WebSocket opened");
          opened->signal();
          readSocket();
        });
      });
    });
  }

  void openPipe(int readFd, int writeFd, std::shared_ptr<base::Semaphore> opened) {
    asio::post(io, [this, readFd, writeFd, opened] {
      pipeIn.emplace(io, readFd);
      pipeOut.emplace(io, writeFd);
      hasTransport = !closing;
      opened->signal();
      if (!closing) readPipe();
    });
  }

  // The first command of every client, Browser.getVersion: any reply proves
  // that the endpoint answers.
  bool verify(bool opened, Clock::time_point deadline, const std::function<bool()>& stillStarting = {}) {
    Call call = enterCall();
    if (opened) queueCommand("Browser.getVersion", json{{"id", call.id}, {"method", "Browser.getVersion"}});
    else Log::error("cdp", "Test send failed: the connection did not open");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto outcome = opened ? awaitCall(call, std::max(left, std::chrono::milliseconds(0)), stillStarting)
                          : awaitCall(call, std::chrono::milliseconds(0));
    if (!outcome.replied || !outcome.result) {
      Log::error("cdp", "Connection verification timed out");
      close();
      return false;
    }
    connected = true;
    return true;
  }

  void close() {
    if (parent) {
      // The browser connection stays; only this session leaves it.
      if (detached.exchange(true)) return;
      {
        std::lock_guard lock(parent->sessionLock);
        parent->sessions.erase(sessionId);
      }
      if (parent->connected)
        parent->queueCommand("Target.detachFromTarget", json{{"id", parent->takeId()},
                                                             {"method", "Target.detachFromTarget"},
                                                             {"params", {{"sessionId", sessionId}}}});
      return;
    }
    asio::post(io, [this] {
      if (closing) return;
      closing = true;
      if (pipeIn) {
        beast::error_code ignored;
        pipeIn->close(ignored);
        pipeOut->close(ignored);
        hasTransport = false;
        return;
      }
      if (!socket) return;
      if (!hasTransport.exchange(false)) {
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

CDPClient::CDPClient() : impl_(std::make_shared<Impl>()) {}

CDPClient::CDPClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

CDPClient::~CDPClient() {
  disconnect();
  if (!impl_->thread.joinable()) return;
  impl_->work.reset();
  // The transport's last completions finish on the connection's thread,
  // which owns a reference to the state and lets go of it when it ends.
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
  auto deadline = Clock::now() + kConnectTimeout;
  impl_->startThread(impl_);
  auto opened = std::make_shared<base::Semaphore>();
  impl_->open(*url, opened);
  bool signalled = opened->wait(kConnectTimeout);
  if (!impl_->verify(signalled && impl_->hasTransport, deadline)) return false;
  Log::info("cdp", "Connected to " + webSocketURL);
  return true;
}

bool CDPClient::connectPipe(int readFd, int writeFd, std::chrono::milliseconds timeout,
                            const std::function<bool()>& stillStarting) {
  auto deadline = Clock::now() + timeout;
  impl_->startThread(impl_);
  auto opened = std::make_shared<base::Semaphore>();
  impl_->openPipe(readFd, writeFd, opened);
  bool signalled = opened->wait(timeout);
  if (!impl_->verify(signalled && impl_->hasTransport, deadline, stillStarting)) return false;
  Log::info("cdp", "Connected to the DevTools pipe");
  return true;
}

Result<std::shared_ptr<CDPClient>> CDPClient::attachToTarget(const std::string& targetId) {
  json reply = send("Target.attachToTarget", json{{"targetId", targetId}, {"flatten", true}});
  if (auto error = reply.find("error"); error != reply.end() && error->is_string()) return Error{*error};
  auto id = reply.find("sessionId");
  if (id == reply.end() || !id->is_string()) return Error{"No session for target " + targetId};

  auto session = std::make_shared<Impl>();
  session->parent = impl_;
  session->sessionId = *id;
  session->hasTransport = true;
  {
    std::lock_guard lock(impl_->sessionLock);
    impl_->sessions[*id] = session;
  }
  std::shared_ptr<CDPClient> client(new CDPClient(session));
  // The connection may have ended before the session was entered, when
  // nothing would end the session any more.
  if (!impl_->connected || !session->verify(true, Clock::now() + kConnectTimeout))
    return Error{"Failed to attach to target " + targetId};
  return client;
}

std::vector<json> CDPClient::listTargets() {
  json reply = send("Target.getTargets");
  auto infos = reply.find("targetInfos");
  if (infos == reply.end() || !infos->is_array()) return {};
  std::vector<json> targets;
  for (const auto& info : *infos) {
    if (!info.is_object()) continue;
    json target = {{"id", info.value("targetId", "")},
                   {"type", info.value("type", "")},
                   {"url", info.value("url", "")},
                   {"title", info.value("title", "")}};
    // A popup that can script its opener runs in the opener's event loop.
    if (info.value("canAccessOpener", false) && info.contains("openerId")) target["opener_id"] = info["openerId"];
    targets.push_back(std::move(target));
  }
  return targets;
}

json CDPClient::send(const std::string& method, const std::optional<json>& params,
                     std::chrono::milliseconds timeout) {
  return sendLater(method, params).wait(timeout);
}

namespace {
thread_local CDPClient::GiveUpScope* innermostGiveUpScope = nullptr;

json abandoned(const std::string& method) {
  return json{{"error", "CDP command '" + method + "' abandoned"}, {"abandoned", true}};
}
}  // namespace

CDPClient::GiveUpScope::GiveUpScope(const CDPClient& client, std::function<bool()> giveUp)
    : impl_(client.impl_.get()), giveUp_(std::move(giveUp)), outer_(innermostGiveUpScope) {
  innermostGiveUpScope = this;
}

CDPClient::GiveUpScope::~GiveUpScope() { innermostGiveUpScope = outer_; }

const std::function<bool()>* CDPClient::GiveUpScope::of(const Impl* impl) {
  for (auto* scope = innermostGiveUpScope; scope; scope = scope->outer_)
    if (scope->impl_ == impl && scope->giveUp_) return &scope->giveUp_;
  return nullptr;
}

CDPClient::Pending CDPClient::sendLater(const std::string& method, const std::optional<json>& params) {
  if (!impl_->connected || !impl_->hasTransport) return Pending(json{{"error", "CDP not connected"}});
  // What the page would do once it answers again is no longer this call's to ask.
  if (auto* giveUp = GiveUpScope::of(impl_.get()); giveUp && (*giveUp)()) return Pending(abandoned(method));
  auto call = impl_->enterCall();
  json command = {{"id", call.id}, {"method", method}};
  if (params) command["params"] = *params;
  try {
    impl_->queueCommand(method, std::move(command));
  } catch (const json::exception&) {
    std::lock_guard lock(impl_->pendingLock);
    impl_->pendingCalls.erase(call.id);
    return Pending(json{{"error", "Failed to serialize CDP command"}});
  }
  // A connection that ended just before the entry was made woke nobody for it.
  if (!impl_->connected) {
    std::lock_guard lock(impl_->pendingLock);
    impl_->pendingCalls.erase(call.id);
    return Pending(json{{"error", "No result for '" + method + "'"}});
  }
  return Pending(impl_, method, call.id, call.done);
}

CDPClient::Pending::Pending(std::shared_ptr<Impl> impl, std::string method, int64_t id,
                            std::shared_ptr<base::Semaphore> done)
    : impl_(std::move(impl)), method_(std::move(method)), id_(id), done_(std::move(done)) {}

CDPClient::Pending::Pending(json failure) : failure_(std::move(failure)) {}

CDPClient::Pending::Pending(Pending&& other) noexcept
    : impl_(std::move(other.impl_)),
      method_(std::move(other.method_)),
      id_(other.id_),
      done_(std::move(other.done_)),
      failure_(std::move(other.failure_)),
      arrived_(other.arrived_) {
  other.impl_.reset();
}

CDPClient::Pending& CDPClient::Pending::operator=(Pending&& other) noexcept {
  if (this == &other) return *this;
  forget();
  impl_ = std::move(other.impl_);
  other.impl_.reset();
  method_ = std::move(other.method_);
  id_ = other.id_;
  done_ = std::move(other.done_);
  failure_ = std::move(other.failure_);
  arrived_ = other.arrived_;
  return *this;
}

CDPClient::Pending::~Pending() { forget(); }

void CDPClient::Pending::forget() {
  if (!impl_) return;
  std::lock_guard lock(impl_->pendingLock);
  impl_->pendingCalls.erase(id_);
  impl_.reset();
}

json CDPClient::Pending::wait(std::chrono::milliseconds timeout) {
  if (impl_)
    if (auto* giveUp = GiveUpScope::of(impl_.get())) return waitUnless(timeout, *giveUp);
  return collect(timeout);
}

json CDPClient::Pending::collect(std::chrono::milliseconds timeout) {
  if (!impl_) return failure_ ? std::move(*failure_) : json{{"error", "No result for '" + method_ + "'"}};
  auto outcome = impl_->awaitCall(Impl::Call{id_, done_}, timeout);
  impl_.reset();
  arrived_ = outcome.arrived;
  if (!outcome.replied) return json{{"error", "CDP command '" + method_ + "' timed out"}};
  if (outcome.result) return std::move(*outcome.result);
  return json{{"error", "No result for '" + method_ + "'"}};
}

json CDPClient::Pending::waitUnless(std::chrono::milliseconds timeout, const std::function<bool()>& giveUp) {
  constexpr std::chrono::milliseconds kSlice{40};
  if (!impl_ || !giveUp) return collect(timeout);
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return collect(std::chrono::milliseconds(0));
    if (done_->wait(std::min(kSlice, left))) {
      // Put back what this took, for the wait that collects the reply.
      done_->signal();
      return collect(std::chrono::milliseconds(0));
    }
    if (giveUp()) {
      forget();
      return abandoned(method_);
    }
  }
}

void CDPClient::on(const std::string& method, EventHandler handler) {
  std::lock_guard lock(impl_->eventLock);
  impl_->eventHandlers[method].push_back(std::move(handler));
}

void CDPClient::disconnect() {
  impl_->connected = false;
  impl_->close();
  impl_->wakeAll();
  // At once, not when the transport's cancelled reads complete: a client
  // going away stops its thread before they do.
  impl_->endSessions();
}

bool CDPClient::isConnected() const { return impl_->connected; }

bool CDPClient::isLoopbackURL(const std::string& webSocketURL, uint16_t port) {
  // Exactly the form Chromium gives when asked on 127.0.0.1: any other host
  // spelling, port or path is an endpoint that is not the browser we asked.
  const std::string expected = "ws://127.0.0.1:" + std::to_string(port) + "/devtools/";
  return webSocketURL.size() > expected.size() && webSocketURL.compare(0, expected.size(), expected) == 0;
}

std::vector<json> CDPClient::fetchTargets(uint16_t port) {
  base::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/json";
  request.timeout = kTargetsTimeout;
  request.followRedirects = false;
  auto response = base::httpRequest(request);
  if (!response) return {};
  auto parsed = base::parseJson(response->body);
  if (!parsed || !parsed->is_array()) return {};
  json& list = *parsed;
  std::vector<json> targets;
  for (auto& entry : list) {
    if (!entry.is_object()) return {};
    auto url = entry.find("webSocketDebuggerUrl");
    if (url != entry.end() && !(url->is_string() && isLoopbackURL(*url, port))) entry.erase(url);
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
  auto parsed = base::parseJson(response->body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json record = std::move(*parsed);
  auto url = record.find("webSocketDebuggerUrl");
  if (url != record.end() && !(url->is_string() && isLoopbackURL(*url, port))) record.erase(url);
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
