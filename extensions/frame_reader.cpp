/*
 * Collects output bytes in one buffer and cuts complete messages off its front. consume appends a
 * chunk and calls nextFrame until it reports that more bytes are needed or that the buffer must be
 * discarded. nextFrame looks at the start of the buffer and hands over to nextFramed for a length
 * header, otherwise to nextLine. Both remove input just when a whole body is there, so an
 * incomplete message is looked at again on the next call.
 */
#include "extensions/frame_reader.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/utf8.h"

namespace vexa {
namespace {

// Written in lower case because startsWithNoCase lowers the text it checks but not the prefix.
constexpr std::string_view kLengthName = "content-length:";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The value of a length line: the text after the name, pieces between
// colons rejoined, blanks and tabs trimmed, then a signed decimal integer.
std::optional<int64_t> lengthValue(std::string_view line) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= line.size()) {
    size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) colon = line.size();
    // Empty pieces are dropped, so "content-length::5" still gives 5, while "content-length:1:2"
    // is rejoined to "1:2" and fails on the colon.
    if (colon > start) pieces.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
  if (pieces.empty()) return std::nullopt;
  std::string value;
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (i > 1) value += ':';
    value += pieces[i];
  }
  auto first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  size_t i = 0;
  bool negative = false;
  if (value[0] == '+' || value[0] == '-') negative = value[i++] == '-';
  if (i == value.size()) return std::nullopt;
  int64_t number = 0;
  for (; i < value.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) return std::nullopt;
    int digit = value[i] - '0';
    // Tests before multiplying, as signed overflow is undefined. For a row of twenty nines, the
    // 19th is refused: 999999999999999999 exceeds (max - 9) / 10 = 922337203685477579.
    if (number > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return negative ? -number : number;
}

}  // namespace

std::vector<std::string> FrameReader::consume(std::string_view bytes) {
  overflowed_ = false;
  buffer_.append(bytes);
  std::vector<std::string> bodies;
  std::string body;
  for (;;) {
    auto next = nextFrame(body);
    if (next == Next::body) {
      bodies.push_back(std::move(body));
      continue;
    }
    // Everything pending goes, including complete lines that came after the bad header in the same
    // read.
    if (next == Next::discard) buffer_.clear();
    break;
  }
  // The bound applies to what is left after cutting, so a large chunk of complete messages passes,
  // and bodies already cut are still returned.
  if (buffer_.size() > maxBuffered_) {
    buffer_.clear();
    buffer_.shrink_to_fit();
    overflowed_ = true;
  }
  return bodies;
}

FrameReader::Next FrameReader::nextFrame(std::string& body) {
  for (;;) {
    if (buffer_.empty()) return Next::needMore;
    if (startsWithNoCase(buffer_, kLengthName)) return nextFramed(body);
    // A partial header name waits for the rest of it.
    if (buffer_.size() < kLengthName.size() && buffer_.find('\n') == std::string::npos &&
        startsWithNoCase(kLengthName, std::string_view(buffer_)))
      return Next::needMore;
    auto next = nextLine(body);
    // Just empty lines are skipped here; a frame of length 0 returns through nextFramed and does
    // deliver an empty body.
    if (next != Next::body || !body.empty()) return next;
  }
}

FrameReader::Next FrameReader::nextFramed(std::string& body) {
  size_t headerEnd = buffer_.find(kHeaderEnd);
  if (headerEnd == std::string::npos) return Next::needMore;
  std::string_view header(buffer_.data(), headerEnd);
  if (!base::isValidUtf8(header)) return Next::discard;
  std::optional<int64_t> length;
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find("\r\n", start);
    if (end == std::string_view::npos) end = header.size();
    auto line = header.substr(start, end - start);
    if (startsWithNoCase(line, kLengthName)) {
      length = lengthValue(line);
      if (!length) return Next::discard;
      // The first length line decides; later header lines are not read.
      break;
    }
    start = end + 2;
  }
  if (!length || *length < 0) return Next::discard;
  size_t bodyStart = headerEnd + kHeaderEnd.size();
  if (static_cast<uint64_t>(*length) > std::numeric_limits<int64_t>::max() - bodyStart)
    return Next::discard;
  // For "Content-Length: 2" the header ends at 17 and the body starts at 21, so 23 buffered bytes
  // are enough. Subtracting cannot wrap, since the header end was found inside the buffer.
  if (buffer_.size() - bodyStart < static_cast<uint64_t>(*length)) return Next::needMore;
  body = buffer_.substr(bodyStart, static_cast<size_t>(*length));
  buffer_.erase(0, bodyStart + static_cast<size_t>(*length));
  return Next::body;
}

// Empty lines give an empty body, which the caller skips.
FrameReader::Next FrameReader::nextLine(std::string& body) {
  size_t end = buffer_.find('\n');
  if (end == std::string::npos) return Next::needMore;
  body = buffer_.substr(0, end);
  if (!body.empty() && body.back() == '\r') body.pop_back();
  buffer_.erase(0, end + 1);
  return Next::body;
}

}  // namespace vexa
