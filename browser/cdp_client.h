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
  // like connect, waiting at most the time-out.
  bool connectPipe(int readFd, int writeFd, std::chrono::milliseconds timeout = kConnectTimeout);

  // On a browser-level connection: a client for one target, its commands and
  // events carried over this connection. It ends when the target goes or
  // this connection ends.
  Result<std::shared_ptr<CDPClient>> attachToTarget(const std::string& targetId);

  // On a browser-level connection: the targets as "/json" lists them, with
  // "id", "type", "url" and "title".
  std::vector<json> listTargets();

  // Sends one command and waits for its reply. Failures come back as
  // {"error": text}; nothing throws.
  json send(const std::string& method, const std::optional<json>& params = std::nullopt,
            std::chrono::milliseconds timeout = kDefaultTimeout);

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

  struct Impl;

 private:
  explicit CDPClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexa
