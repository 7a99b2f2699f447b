/*
 * Frames one HTTP request out of bytes that arrive in pieces, and checks its bearer token.
 * RequestFramer::feed gathers everything in buffer_; once the blank line is there, parseHead fills
 * request_ and contentLength_ and feed answers head, so a caller can ask isAuthorized before the
 * body is read. Later calls wait for the body and copy it out. buffer_ and headEnd_ are never
 * reset, so a framer serves one request, and rest() gives the bytes to start the next framer with.
 */
#include "app/http_request.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/crypto.h"
#include "base/text.h"
#include "base/utf8.h"

namespace vexa::http {
namespace {

std::vector<std::string_view> crlfLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A value that is not a decimal integer counts as 0; one too large to hold
// is surely over the limit.
std::optional<std::size_t> parseContentLength(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return std::nullopt;
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return 0;
  return static_cast<std::size_t>(value);
}

}  // namespace

std::optional<std::string> Request::headerValue(std::string_view name) const {
  std::string wanted = base::asciiLower(name);
  for (const auto& [key, value] : headers) {
    if (base::asciiLower(key) != wanted) continue;
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool Request::keepsAlive() const {
  std::string connection = base::asciiLower(headerValue("Connection").value_or(""));
  // Compares whole list items, so "keep-alive, Close" says close while "closed" does not. A
  // missing comma is turned into the text's end, which also ends the loop.
  auto says = [&](std::string_view token) {
    for (std::size_t at = 0; at < connection.size();) {
      std::size_t comma = std::min(connection.find(',', at), connection.size());
      if (base::trimmed(std::string_view(connection).substr(at, comma - at), base::kBlanks) == token) return true;
      at = comma + 1;
    }
    return false;
  };
  if (version == "HTTP/1.1") return !says("close");
  return version == "HTTP/1.0" && says("keep-alive");
}

std::string_view RequestFramer::rest() const {
  // Empty until head and body are whole. The view points into buffer_, so it must be used before
  // the next feed.
  if (!headEnd_ || buffer_.size() - *headEnd_ < contentLength_) return {};
  return std::string_view(buffer_).substr(*headEnd_ + contentLength_);
}

RequestFramer::Status RequestFramer::feed(std::string_view bytes) {
  buffer_.append(bytes);
  if (!headEnd_) {
    std::size_t found = buffer_.find("\r\n\r\n", scanFrom_);
    if (found == std::string::npos) {
      if (buffer_.size() > maxHeadBytes) return Status::tooLarge;
      // The blank line may be split between two reads, so the next search starts three bytes back:
      // after 100 bytes ending in "\r\n\r" it starts at 97 and finds the end when "\n" comes.
      scanFrom_ = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
      return Status::incomplete;
    }
    headEnd_ = found + 4;
    if (*headEnd_ > maxHeadBytes) return Status::tooLarge;
    if (!base::isValidUtf8(std::string_view(buffer_.data(), *headEnd_))) return Status::invalid;
    return parseHead();
  }
  // A request without a body passes here too, but only on the call after head, which may bring no
  // bytes.
  if (buffer_.size() - *headEnd_ < contentLength_) return Status::incomplete;

  std::string_view body(buffer_.data() + *headEnd_, contentLength_);
  if (!base::isValidUtf8(body)) return Status::invalid;
  request_.body = std::string(body);
  return Status::complete;
}

RequestFramer::Status RequestFramer::parseHead() {
  std::string_view head(buffer_.data(), *headEnd_ - 4);
  auto lines = crlfLines(head);
  // A head without a request line is still answered, as a path we do not serve.
  std::string_view requestLine = lines.empty() ? std::string_view() : lines.front();
  // "GET /mcp?x=1 HTTP/1.1" gives method GET, target /mcp?x=1 and path /mcp. Without a space the
  // whole line is the method and the target stays empty.
  std::size_t space = requestLine.find(' ');
  request_.method = std::string(requestLine.substr(0, space));
  if (space != std::string_view::npos) {
    std::string_view rest = requestLine.substr(space + 1);
    std::size_t gap = rest.find(' ');
    request_.target = std::string(rest.substr(0, gap));
    if (gap != std::string_view::npos) request_.version = std::string(rest.substr(gap + 1));
  }
  request_.path = request_.target.substr(0, request_.target.find('?'));

  for (std::size_t i = 1; i < lines.size(); ++i) {
    // A lone CR or LF would reach an answer's head through an echoed value.
    if (lines[i].find_first_of("\r\n") != std::string_view::npos) return Status::badHead;
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    request_.headers.emplace_back(std::string(lines[i].substr(0, colon)),
                                  std::string(base::trimmed(lines[i].substr(colon + 1), base::kBlanks)));
  }

  contentLength_ = 0;
  for (const auto& [key, value] : request_.headers) {
    if (base::asciiLower(key) != "content-length") continue;
    auto length = parseContentLength(value);
    if (!length) return Status::tooLarge;
    contentLength_ = *length;
    break;
  }
  // The limit covers head and body together: a 1,024-byte head leaves 67,107,840 bytes. feed has
  // already held the head to maxHeadBytes, so the subtraction cannot wrap.
  if (contentLength_ > maxRequestBytes - *headEnd_) return Status::tooLarge;
  return Status::head;
}

// A header that does not match is passed over, so any one of several Authorization headers can
// admit the request.
bool isAuthorized(const Request& request, std::string_view token) {
  if (token.empty()) return false;
  std::string expected = base::asciiLower(token);
  for (const auto& [key, value] : request.headers) {
    if (base::asciiLower(key) != "authorization") continue;
    std::string_view text = value;
    std::size_t gap = text.find_first_of(" \t");
    if (gap == std::string_view::npos || base::asciiLower(text.substr(0, gap)) != "bearer") continue;
    if (base::constantTimeEquals(base::asciiLower(base::trimmed(text.substr(gap), base::kBlanks)), expected)) return true;
  }
  return false;
}

}  // namespace vexa::http
