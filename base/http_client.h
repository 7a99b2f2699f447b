#pragma once
// Outbound HTTP(S) over libcurl: cloud APIs, page fetches, downloads,
// the browser's /json endpoints.
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "base/result.h"

namespace vexa::base {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  bool followRedirects = true;
  // When set, the body is handed over in pieces instead of being collected;
  // returning false aborts the transfer.
  std::function<bool(std::string_view)> onData;
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Fails only when no HTTP answer arrived (refused, time-out, TLS); any status
// code is a response.
Result<HttpResponse> httpRequest(const HttpRequest& request);

}  // namespace vexa::base
