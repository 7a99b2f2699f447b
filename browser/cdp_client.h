#pragma once
// One connection to one DevTools endpoint (a tab, the browser target, or a
// page of an Electron application). Commands block their caller until the
// reply with their id arrives; events go to handlers registered per method.
//
// Three transports behind one interface: a WebSocket on the loopback
// interface (what a port-reached endpoint offers), the pair of pipes of a
// browser started with --remote-debugging-pipe (NUL-separated JSON, no port
// another local user could reach), and a session on one target multiplexed
// over such a browser connection.
//
// Replies and events are delivered one at a time, in arrival order, on the
// connection's own thread, and the next message is read only after the
// handlers of the current one have returned: every event received before a
// reply has been handled by the time that reply's waiter resumes. A handler
// must therefore never wait for the reply of a command itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vexa {
namespace base {
class Semaphore;
}

class CDPClient {
 public:
  using EventHandler = std::function<void(const json& params)>;

  static constexpr std::chrono::seconds kDefaultTimeout{30};
  static constexpr size_t kMaxMessageBytes = 10 * 1024 * 1024;

  CDPClient();
  ~CDPClient();
  CDPClient(const CDPClient&) = delete;
  CDPClient& operator=(const CDPClient&) = delete;

  static constexpr std::chrono::seconds kConnectTimeout{10};

  // Opens the socket and verifies that the endpoint answers a command; at
  // most about 10 s. A client is connected once at most. Only ws:// URLs on
  // the loopback interface are accepted.
  bool connect(const std::string& webSocketURL);

  // Speaks over a browser's DevTools pipe: reads replies and events from
  // readFd, writes commands to writeFd; takes both descriptors. Verifies
  // like connect, waiting the time-out and then, once a second, as long as
  // stillStarting (when given) answers true.
  bool connectPipe(int readFd, int writeFd, std::chrono::milliseconds timeout = kConnectTimeout,
                   const std::function<bool()>& stillStarting = {});

  // On a browser-level connection: a client for one target, its commands and
  // events carried over this connection. It ends when the target goes or
  // this connection ends.
  Result<std::shared_ptr<CDPClient>> attachToTarget(const std::string& targetId);

  // On a browser-level connection: the targets as "/json" lists them, with
  // "id", "type", "url" and "title", and "opener_id" for a popup whose page
  // can script its opener's.
  std::vector<json> listTargets();

  struct Impl;

  // Sends one command and waits for its reply. Failures come back as
  // {"error": text}; nothing throws.
  json send(const std::string& method, const std::optional<json>& params = std::nullopt,
            std::chrono::milliseconds timeout = kDefaultTimeout);

  // A command sent whose reply is taken later. The browser answers one
  // target's commands in the order they were sent, so the next one can be on
  // its way while the previous is worked on, and no round trip sits between
  // them. A reply never waited for is dropped when this goes.
  class Pending {
   public:
    Pending(Pending&& other) noexcept;
    Pending& operator=(Pending&& other) noexcept;
    ~Pending();
    // The reply as send gives it; the time-out counts from this call.
    json wait(std::chrono::milliseconds timeout = kDefaultTimeout);
    // As wait, but asks `giveUp` every few milliseconds and, once it answers
    // true, drops the reply and answers {"error", "abandoned": true}: for a
    // command the page cannot answer while something else holds it.
    json waitUnless(std::chrono::milliseconds timeout, const std::function<bool()>& giveUp);
    // After wait: when the reply came off the connection, before it was
    // parsed; the clock's epoch when none came.
    std::chrono::steady_clock::time_point arrivedAt() const { return arrived_; }
    // Whether the command went out: one refused before sending (given up,
    // or no connection) never reached the endpoint.
    bool sent() const { return !failure_; }

    // A reply known before anything was sent, such as a refusal.
    explicit Pending(json failure);

   private:
    friend class CDPClient;
    Pending(std::shared_ptr<Impl> impl, std::string method, int64_t id, std::shared_ptr<base::Semaphore> done);
    void forget();
    json collect(std::chrono::milliseconds timeout);
    std::shared_ptr<Impl> impl_;
    std::string method_;
    int64_t id_ = 0;
    std::shared_ptr<base::Semaphore> done_;
    std::optional<json> failure_;  // the reply of a command that never went out
    std::chrono::steady_clock::time_point arrived_{};
  };
  Pending sendLater(const std::string& method, const std::optional<json>& params = std::nullopt);

  // For a call whose page may stop answering midway (a dialog its click
  // opened holds the page until someone answers it): while one lives, every
  // reply that the thread which made it waits for from this client is given
  // up as soon as `giveUp` answers true, as waitUnless gives it up, and from
  // then on nothing more is sent to the client from that thread.
  class GiveUpScope {
   public:
    GiveUpScope(const CDPClient& client, std::function<bool()> giveUp);
    ~GiveUpScope();
    GiveUpScope(const GiveUpScope&) = delete;
    GiveUpScope& operator=(const GiveUpScope&) = delete;
    // The innermost scope of this thread for the connection; null without one.
    static const std::function<bool()>* of(const Impl* impl);

   private:
    const Impl* impl_;
    std::function<bool()> giveUp_;
    GiveUpScope* outer_;
  };

  // Handlers run in registration order and are never removed.
  void on(const std::string& method, EventHandler handler);

  // Closes the socket and wakes every waiting command.
  void disconnect();

  bool isConnected() const;

  // Chrome's HTTP discovery endpoints on 127.0.0.1. A "webSocketDebuggerUrl"
  // other than ws://127.0.0.1:<the port asked>/devtools/… is dropped from
  // what they give.
  static std::vector<json> fetchTargets(uint16_t port);
  static std::optional<json> fetchVersion(uint16_t port);
  static std::optional<std::string> browserWebSocketURL(uint16_t port);

  // Whether a DevTools WebSocket URL is ws://127.0.0.1:<port>/devtools/….
  static bool isLoopbackURL(const std::string& webSocketURL, uint16_t port);

 private:
  explicit CDPClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexa
