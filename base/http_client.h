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
#include <vector>

#include "base/result.h"

struct sockaddr;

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
  // Only http and https, for the request and every redirect it follows.
  bool webOnly = false;
  // No header beyond Host and the given ones (no Accept, no Accept-Encoding),
  // so the server sees exactly what the caller chose to send.
  bool onlyGivenHeaders = false;
  // When set, every connection, redirects included, is made only to an
  // address it accepts; a refused one fails the request as unreachable.
  std::function<bool(const sockaddr& address)> acceptAddress;
  // When set, called once the connection is open and before the request's
  // first byte is written, with the connection's own port and the server's;
  // a refusal (its reason) ends the request unsent.
  std::function<std::optional<std::string>(int localPort, int serverPort)> vetConnection;
  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" overrides of where a name
  // connects (empty fields mean any), so tests can give a name an address.
  std::vector<std::string> connectTo;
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
