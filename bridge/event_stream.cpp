/*
 * Relays the server's event stream to standard output. Each stream runs one GET on its own
 * detached thread and passes its bytes, tagged with a stream number, to the shared delegate, which
 * cuts them into events and writes each event's data. Opening a new stream cancels the old one and
 * then draws a new number, so late bytes from the old one no longer count.
 */
#include "bridge/event_stream.h"

#include <thread>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "bridge/bridge_output.h"
#include "bridge/bridge_state.h"
#include "bridge/connection_owner.h"
#include "bridge/request_forwarder.h"

namespace vexa::bridge {

uint64_t SSEDelegate::beginStream() {
  std::lock_guard lock(lock_);
  // Clearing and renumbering share one lock hold: a late chunk of the old stream either arrives
  // before and is cleared, or arrives after and fails the number check.
  buffer_.clear();
  return ++currentStream_;
}

std::optional<std::string> SSEDelegate::eventLine(std::string_view event) {
  if (!base::isValidUtf8(event)) return std::nullopt;
  std::string joined;
  bool any = false;
  size_t start = 0;
  // The bound includes the size so that a last line without a line feed is handled; `start` then
  // becomes size + 1 and the loop ends.
  while (start <= event.size()) {
    size_t end = event.find('\n', start);
    if (end == std::string_view::npos) end = event.size();
    std::string_view line = event.substr(start, end - start);
    start = end + 1;
    if (line.rfind("data:", 0) != 0) continue;
    // A CR before the line feed belongs to the line break, not to the data.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view data = base::trimmed(line.substr(5), base::kBlanks);
    if (data.empty()) continue;
    // Data lines of one event are joined by a line feed: "data: [1," and "data: 2]" give "[1,", a
    // feed and "2]", which is compacted to "[1,2]".
    if (any) joined += '\n';
    joined += data;
    any = true;
  }
  if (!any) return std::nullopt;
  return compactJSONText(joined);
}

void SSEDelegate::consumeEventData(uint64_t stream, std::string_view bytes) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(lock_);
    if (stream != currentStream_) return;
    buffer_.append(bytes);
    size_t end;
    // An incomplete event waits in the buffer. After "data: 1\n" nothing is found; when "\ndata:
    // 2" follows, "data: 1" is complete and "data: 2" stays. CRLF pairs do not match, so a comment
    // ended that way remains in front of the next event.
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
      std::string event = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      if (auto line = eventLine(event)) lines.push_back(std::move(*line));
    }
    // Written under the lock so that the events of one stream keep their order.
    for (const auto& line : lines) writeStdoutLine(line);
  }
}

void SSEDelegate::reportCompletion(uint64_t stream, const std::optional<base::HttpFailure>& failure) {
  // Neither a normal end nor a cancellation is logged.
  if (!failure || failure->cancelled) return;
  logBridgeMessage("SSE closed: " + failure->description);
}

std::shared_ptr<EventStream> EventStream::start(base::HttpRequest request, SSEDelegate& delegate,
                                                uint64_t streamNumber) {
  auto stream = std::make_shared<EventStream>();
  // The thread shares ownership of the stream because the request points at its cancel flag, which
  // must exist until the exchange ends even if the state has let the stream go.
  std::thread([stream, request = std::move(request), &delegate, streamNumber]() mutable {
    request.onData = [&](std::string_view bytes) {
      delegate.consumeEventData(streamNumber, bytes);
      return true;
    };
    request.cancelled = &stream->cancelled_;
    auto outcome = base::httpExchange(request);
    // A cancelled exchange may surface as an ordinary failure; marking it here keeps it out of the
    // log.
    if (stream->cancelled_ && outcome.failure) outcome.failure->cancelled = true;
    delegate.reportCompletion(streamNumber, outcome.failure);
  }).detach();
  return stream;
}

void openEventStream(BridgeState& state, SSEDelegate& events, const std::string& token, int port) {
  auto sessionId = state.sessionId();
  if (!sessionId) return;
  // Needed because storing the new stream only releases the old one, whose thread would go on
  // reading.
  state.cancelSSETask();
  base::HttpRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  request.loopbackOnly = true;
  request.vetConnection = foreignServerEnd;
  request.headers["Accept"] = "text/event-stream";
  request.headers["Mcp-Session-Id"] = *sessionId;
  if (!token.empty()) request.headers["Authorization"] = "Bearer " + token;
  // The server's keep-alive every 15 s keeps a live stream well inside this.
  request.idleTimeout = std::chrono::seconds(60);
  request.timeout = std::chrono::seconds(0);
  request.connectTimeout = std::chrono::seconds(0);
  // The number is drawn as an argument, before the thread starts, so the first bytes already carry
  // the current number.
  state.setSSETask(EventStream::start(std::move(request), events, events.beginStream()));
}

}  // namespace vexa::bridge
