#pragma once
// The relay of the server's event stream: one long GET per session id, each
// event's data written to standard output as one line.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"

namespace vexa::bridge {

class BridgeState;

// Reassembles events from the bytes of whichever stream is current. Calls
// are serialised by its lock, which plays the stream client's callback queue.
// The bridge's main makes the one of the process.
class SSEDelegate {
 public:
  // Starts a new stream: bytes a cancelled stream left unfinished would
  // otherwise be read as the start of the next stream's first event.
  uint64_t beginStream();

  // Bytes of a stream that has since been replaced are dropped.
  void consumeEventData(uint64_t stream, std::string_view bytes);
  void reportCompletion(uint64_t stream, const std::optional<base::HttpFailure>& failure);

  // The lines that one complete event yields, for the parsing alone.
  static std::optional<std::string> eventLine(std::string_view event);

 private:
  std::mutex lock_;
  uint64_t currentStream_ = 0;  // guarded by lock_
  std::string buffer_;          // guarded by lock_
};

// One running GET of the event stream, on a thread of its own.
class EventStream {
 public:
  // The stream's bytes go to `delegate`, which outlives every stream.
  static std::shared_ptr<EventStream> start(base::HttpRequest request, SSEDelegate& delegate, uint64_t streamNumber);
  void cancel() { cancelled_ = true; }

 private:
  std::atomic<bool> cancelled_{false};
};

// Replaces the running stream with one for the session id `state` holds.
void openEventStream(BridgeState& state, SSEDelegate& events, const std::string& token, int port);

}  // namespace vexa::bridge
