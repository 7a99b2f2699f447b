#pragma once
// Standard input cut into lines. Each byte is looked at once, however long a
// line grows, and a line longer than the server would take is dropped whole,
// only its request id read on the way.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/request_id_scanner.h"

namespace vexa::bridge {

class LineSplitter {
 public:
  // The server's own limit for one request.
  static constexpr std::size_t maxLineBytes = 64u << 20;

  explicit LineSplitter(std::size_t maxLine = maxLineBytes) : maxLine_(maxLine) {}

  // Hands every line that the bytes complete to onLine, without its line
  // feed, in order; bytes after the last line feed wait for more. A dropped
  // line, once it ends, goes to onDropped with its id when it named one.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine,
            const std::function<void(const std::optional<json>& id)>& onDropped);

 private:
  std::size_t maxLine_;
  std::string pending_;
  bool dropping_ = false;  // inside a line that has outgrown maxLine_
  RequestIdScanner droppedId_;
};

}  // namespace vexa::bridge
