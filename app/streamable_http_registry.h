#pragma once
// MCP sessions of the HTTP transport and the event streams clients open for
// them: the only way the server speaks without being asked.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/serial_queue.h"

namespace vexa {

// One open event-stream connection; the registry only ever writes to it.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // Writes without ending the stream; false when the bytes did not go out.
  virtual bool send(std::string_view bytes) = 0;
  // Ends the stream from the server's side; its connection then detaches it.
  virtual void end() = 0;
};

class StreamableHTTPRegistry {
 public:
  static StreamableHTTPRegistry& shared();
  StreamableHTTPRegistry();

  std::string mintSession();
  // Whether the text has the form of a minted id (a UUID, hex in any case);
  // nothing else is accepted as a session id or written back to a client.
  static bool isMintedForm(std::string_view id);
  // Whether the id names a session.
  bool touch(const std::string& id);
  // Forgets the session and ends its event streams; false when the id named
  // no session.
  bool endSession(const std::string& id);
  bool attachSSE(const std::string& id, std::shared_ptr<EventStream> stream);
  // Removes this very stream from every session.
  void detachSSE(const EventStream* stream);
  void broadcast(const std::string& method, const std::optional<json>& params = std::nullopt);
  std::vector<std::shared_ptr<EventStream>> allSSEConnections();

  static constexpr std::string_view keepaliveBytes = ": keepalive\n\n";
  // Takes effect at once, also on a running timer.
  void setKeepaliveInterval(std::chrono::milliseconds interval);

 private:
  struct SessionState {
    std::string id;
    std::vector<std::shared_ptr<EventStream>> sseConnections;
  };

  void startHeartbeat();
  void scheduleKeepalive();
  void sendKeepalive();

  std::mutex lock;
  std::map<std::string, SessionState> sessions;  // guarded by lock

  // The heartbeat's timer and the three fields below live on heartbeat_.
  base::SerialQueue heartbeat_{"vexa.mcp.heartbeat"};
  bool heartbeatStarted_ = false;
  std::chrono::milliseconds keepaliveInterval_{15000};
  // A pending tick fires only while this is unchanged, so a new interval takes over at once.
  uint64_t tickGeneration_ = 0;
};

}  // namespace vexa
