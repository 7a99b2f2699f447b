#pragma once
// Outbound HTTP(S) over libcurl: cloud APIs, page fetches, downloads, the
// browser's /json endpoints, and the bridge's calls to the local server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vexa::base {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
  // Zero: unlimited.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Zero: the library's own.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  // When set, the request fails once no byte has moved for this long.
  std::chrono::seconds idleTimeout{0};
  bool followRedirects = true;
  // For requests that carry the bearer token: plain http to 127.0.0.1 only,
  // no proxy, no redirects, a fresh connection each time, nothing compressed.
  bool loopbackOnly = false;
  // When set, the body is handed over in pieces instead of being collected;
  // returning false ends the transfer, which still counts as an answer.
  std::function<bool(std::string_view)> onData;
  // When set, the transfer ends soon after it becomes true, even while
  // nothing arrives.
  const std::atomic<bool>* cancelled = nullptr;
  // Called after each piece of the body: the count so far and the length
  // the server announced (0 when it announced none).
  std::function<void(int64_t received, int64_t expected)> onProgress;
  // When set, an answer whose status it refuses ends at its headers: the
  // response carries that status and no body.
  std::function<bool(long status)> acceptStatus;
  // Only https, for the request and every redirect it follows.
  bool httpsOnly = false;
  // PEM certificates that replace the system's authorities for this request.
  std::string trustedAuthorities;
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpFailure {
  // Nothing answers there (refused, dropped, host unknown).
  bool connectionLevel = false;
  bool cancelled = false;
  std::string description;
};

// One of the two is set once an exchange has run.
struct HttpOutcome {
  std::optional<HttpResponse> response;
  std::optional<HttpFailure> failure;
};

// Fails only when no HTTP answer arrived (refused, time-out, TLS); any status
// code is a response.
HttpOutcome httpExchange(const HttpRequest& request);
Result<HttpResponse> httpRequest(const HttpRequest& request);

}  // namespace vexa::base
