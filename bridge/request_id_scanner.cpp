/*
 * Walks a JSON line byte by byte, tracking strings and nesting depth, to pick out the value of the
 * top-level "id". Its whole state lives in members, so a line may arrive in pieces cut anywhere.
 * feed collects the raw text and id() parses it afterwards.
 */
#include "bridge/request_id_scanner.h"

#include "base/text.h"

namespace vexa::bridge {

void RequestIdScanner::capture(char c) {
  // One byte past the limit marks the id as too long.
  if (capturing_ && captured_.size() <= maxIdBytes) captured_ += c;
}

void RequestIdScanner::endValue() {
  // An id too long to be one counts as named but unreadable.
  if (capturing_ && !idText_)
    idText_ = captured_.size() > maxIdBytes ? "" : std::string(base::trimmed(captured_, " \t\r"));
  capturing_ = false;
  captured_.clear();
}

void RequestIdScanner::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (inString_) {
      capture(c);
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        // The next byte is then taken as it is, so an escaped quote doesn't end the string.
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
        readingKey_ = false;
        continue;
      }
      // Three bytes are enough to tell "id" from longer keys: "idx" stays "idx" and doesn't match.
      if (readingKey_ && key_.size() < 3) key_ += c;
    } else if (c == '"') {
      inString_ = true;
      if (depth_ == 1 && expectingKey_) {
        expectingKey_ = false;
        readingKey_ = true;
        key_.clear();
      } else {
        capture(c);
      }
    } else if (c == '{' || c == '[') {
      capture(c);  // an id is never a container: refused below
      if (++depth_ == 1) expectingKey_ = c == '{';
    } else if (c == '}' || c == ']') {
      // Ends the value before the brace is captured: {"id":41} gives "41", not "41}".
      if (depth_ == 1) endValue();
      capture(c);
      --depth_;
    } else if (depth_ == 1 && c == ',') {
      endValue();
      expectingKey_ = true;
    } else if (depth_ == 1 && c == ':') {
      capturing_ = key_ == "id";
      key_.clear();
    } else {
      capture(c);
    }
  }
}

std::optional<json> RequestIdScanner::id() const {
  if (!idText_) return std::nullopt;
  auto value = base::parseJson(*idText_);
  if (!value || !(value->is_string() || value->is_number() || value->is_null())) return std::nullopt;
  return value;
}

}  // namespace vexa::bridge
