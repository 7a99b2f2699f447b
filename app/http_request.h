#pragma once
// One HTTP/1.1 request read off a connection: framed at the blank line and
// the announced Content-Length, nothing chunked, nothing pipelined.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::http {

inline constexpr std::size_t maxRequestBytes = 64u << 20;

struct Request {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // target without its query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case) decides; an empty value is none.
  std::optional<std::string> headerValue(std::string_view name) const;
};

class RequestFramer {
 public:
  enum class Status { incomplete, complete, invalid, tooLarge };

  // Adds received bytes and says whether a whole request is there.
  Status feed(std::string_view bytes);
  // The request, once feed answered complete.
  const Request& request() const { return request_; }

 private:
  Status parseHead();

  std::string buffer_;
  std::size_t scanFrom_ = 0;
  std::optional<std::size_t> headEnd_;  // offset of the body
  std::size_t contentLength_ = 0;
  Request request_;
};

// "Authorization: Bearer <token>", scheme in any case, token compared in
// constant time; an empty server token admits no one.
bool isAuthorized(const Request& request, std::string_view token);

bool isValidUtf8(std::string_view bytes);

}  // namespace vexa::http
