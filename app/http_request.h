#pragma once
// One HTTP/1.1 request read off a connection: framed at the blank line and
// the announced Content-Length, nothing chunked. Bytes past the body belong
// to the connection's next request.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::http {

inline constexpr std::size_t maxRequestBytes = 64u << 20;
// A head is read before anyone is authenticated, so it stays small.
inline constexpr std::size_t maxHeadBytes = 64u << 10;

struct Request {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // target without its query
  std::string version;  // "HTTP/1.1", as on the request line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case) decides; an empty value is none.
  std::optional<std::string> headerValue(std::string_view name) const;
  // Whether the client means to send another request on this connection:
  // HTTP/1.1 unless it says "Connection: close", HTTP/1.0 only when it asks.
  bool keepsAlive() const;
};

class RequestFramer {
 public:
  // head: the head has just been read, once per request, so the request can
  // be refused before its body is read; feeding on (bytes or none) goes on
  // to the body. badHead: a header line holds a bare CR or LF.
  enum class Status { incomplete, head, complete, invalid, badHead, tooLarge };

  // Adds received bytes and says how far the request has come.
  Status feed(std::string_view bytes);
  // The request: method, target and headers from head on, the body once
  // feed answered complete.
  const Request& request() const { return request_; }
  // Whether the head announced body bytes that have not all arrived.
  bool awaitingBody() const { return headEnd_ && buffer_.size() - *headEnd_ < contentLength_; }
  // Once complete: the bytes that arrived past the body.
  std::string_view rest() const;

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

}  // namespace vexa::http
