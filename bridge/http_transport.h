#pragma once
// The bridge's HTTP client: one fresh connection per request to the
// loopback endpoint, no proxy and no redirects, so the bearer token reaches
// 127.0.0.1 and nothing else.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vexa::bridge {

struct TransportError {
  // Failures that mean the server is not there (refused, dropped, host
  // unknown); these lead to a relaunch.
  bool connectionLevel = false;
  bool cancelled = false;
  std::string description;
};

struct HttpReply {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
  // The request fails when no byte moves for this long.
  std::chrono::seconds idleTimeout{60};
  // Zero: unlimited.
  std::chrono::seconds totalTimeout{0};
};

struct HttpOutcome {
  std::optional<HttpReply> reply;
  std::optional<TransportError> error;
};

// Performs the call on the calling thread. With onData set, body bytes are
// handed over as they arrive instead of being collected; the call ends early
// once cancelled is set.
HttpOutcome performHttpCall(const HttpCall& call,
                            const std::function<void(std::string_view)>& onData = {},
                            const std::atomic<bool>* cancelled = nullptr);

}  // namespace vexa::bridge
