#include "bridge/event_stream.h"

#include <thread>
#include <vector>

#include "base/utf8.h"
#include "bridge/bridge_output.h"
#include "bridge/bridge_state.h"
#include "bridge/request_forwarder.h"

namespace vexa::bridge {
namespace {

std::string_view trimSpaces(std::string_view s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

}  // namespace

SSEDelegate& SSEDelegate::shared() {
  static auto* delegate = new SSEDelegate();
  return *delegate;
}

uint64_t SSEDelegate::beginStream() {
  std::lock_guard lock(lock_);
  buffer_.clear();
  return ++currentStream_;
}

std::optional<std::string> SSEDelegate::eventLine(std::string_view event) {
  if (!base::isValidUtf8(event)) return std::nullopt;
  std::string joined;
  bool any = false;
  size_t start = 0;
  while (start <= event.size()) {
    size_t end = event.find('\n', start);
    if (end == std::string_view::npos) end = event.size();
    std::string_view line = event.substr(start, end - start);
    start = end + 1;
    if (line.rfind("data:", 0) != 0) continue;
    // A CR before the line feed belongs to the line break, not to the data.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view data = trimSpaces(line.substr(5));
    if (data.empty()) continue;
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
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
      std::string event = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      if (auto line = eventLine(event)) lines.push_back(std::move(*line));
    }
    // Written under the lock so that the events of one stream keep their order.
    for (const auto& line : lines) writeStdoutLine(line);
  }
}

void SSEDelegate::reportCompletion(uint64_t stream, const std::optional<TransportError>& error) {
  if (!error || error->cancelled) return;
  logBridgeMessage("SSE closed: " + error->description);
}

std::shared_ptr<EventStream> EventStream::start(HttpCall call, uint64_t streamNumber) {
  auto stream = std::make_shared<EventStream>();
  std::thread([stream, call = std::move(call), streamNumber] {
    auto& delegate = SSEDelegate::shared();
    auto outcome = performHttpCall(
        call, [&](std::string_view bytes) { delegate.consumeEventData(streamNumber, bytes); },
        &stream->cancelled_);
    if (stream->cancelled_ && outcome.error) outcome.error->cancelled = true;
    delegate.reportCompletion(streamNumber, outcome.error);
  }).detach();
  return stream;
}

void openEventStream(const std::string& token, int port) {
  auto& state = BridgeState::shared();
  auto sessionId = state.sessionId();
  if (!sessionId) return;
  state.cancelSSETask();
  if (!token.empty() && foreignListener(port)) return;
  HttpCall call;
  call.method = "GET";
  call.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  call.headers["Accept"] = "text/event-stream";
  call.headers["Mcp-Session-Id"] = *sessionId;
  if (!token.empty()) call.headers["Authorization"] = "Bearer " + token;
  // The server's keep-alive every 15 s keeps a live stream well inside this.
  call.idleTimeout = std::chrono::seconds(60);
  call.totalTimeout = std::chrono::seconds(0);
  state.setSSETask(EventStream::start(std::move(call), SSEDelegate::shared().beginStream()));
}

}  // namespace vexa::bridge
