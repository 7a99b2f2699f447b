#pragma once
// The top-level "id" of a request line read as the line streams past, for a
// line too long to keep: each byte is looked at once and only the id's own
// text is held.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vexa::bridge {

class RequestIdScanner {
 public:
  void feed(std::string_view bytes);
  // The id when the line is an object that named one as a string, a number
  // or null; what follows the id in the line does not matter.
  std::optional<json> id() const;

 private:
  void capture(char c);
  void endValue();

  static constexpr std::size_t maxIdBytes = 1024;

  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool expectingKey_ = false;  // inside the top-level object, before a key
  bool readingKey_ = false;
  std::string key_;            // the last key, cut after three bytes
  bool capturing_ = false;     // inside the value of the top-level "id"
  std::string captured_;
  std::optional<std::string> idText_;
};

}  // namespace vexa::bridge
