#pragma once
// A scripted DevTools endpoint on 127.0.0.1 for what a real browser cannot
// be made to do: odd replies, late replies, events without params, silence.
// It answers "/json/version" and "/json" over HTTP and takes WebSocket
// connections on any other path.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace vexa::testing {

class FakeDevToolsServer {
 public:
  // What the connection's handler may do with one command.
  class Peer {
   public:
    virtual ~Peer() = default;
    virtual void sendText(const std::string& text) = 0;
    virtual void sendBinary(const std::string& bytes) = 0;
    virtual void close(uint16_t code) = 0;
    void reply(const json& id, const json& result) { sendText(json{{"id", id}, {"result", result}}.dump()); }
  };
  // Runs on the connection's thread for every message the client sends;
  // a handler that sleeps delays every later message of that connection.
  using Handler = std::function<void(Peer& peer, const json& command)>;

  // Port 0 picks a free one.
  explicit FakeDevToolsServer(uint16_t port = 0);
  ~FakeDevToolsServer();

  uint16_t port() const { return port_; }
  std::string webSocketURL() const;
  void setHandler(Handler handler);
  // What "/json" answers, asked afresh for every request; by default one
  // page "FAKE" whose WebSocket is this server's.
  void setTargets(std::function<json()> targets);
  // Stops answering anything, HTTP included: connections are accepted and
  // left waiting.
  void setSilent(bool silent) { silent_ = silent; }
  std::vector<json> receivedCommands();

 private:
  void acceptLoop();
  void serve(std::shared_ptr<boost::asio::ip::tcp::socket> connection);
  json listedTargets();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> silent_{false};
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  Handler handler_;                 // guarded by lock_
  std::function<json()> targets_;   // guarded by lock_
  std::vector<json> commands_;      // guarded by lock_
  std::vector<std::thread> workers_;  // guarded by lock_
  // Duplicates of the connections' descriptors, so that stopping wakes their
  // readers without touching sockets that their own threads may be closing.
  std::vector<int> wakeFds_;  // guarded by lock_
};

}  // namespace vexa::testing
