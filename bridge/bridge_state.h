#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vexa::bridge {

class EventStream;

// The session id the server last handed out and the event stream opened for
// it. The lock covers single reads and writes only: it is never held across
// a network call or a write to standard output. The bridge's main makes the
// one of the process.
class BridgeState {
 public:
  std::optional<std::string> sessionId();
  void setSessionId(std::string id);
  void clearSessionId();

  // Keeps the new stream; the one it replaces is released, not cancelled.
  void setSSETask(std::shared_ptr<EventStream> task);
  void cancelSSETask();

 private:
  std::mutex lock_;
  std::optional<std::string> sessionId_;   // guarded by lock_
  std::shared_ptr<EventStream> sseTask_;   // guarded by lock_
};

}  // namespace vexa::bridge
