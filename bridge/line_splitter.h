#pragma once
// Standard input cut into lines. Each byte is looked at once, however long a
// line grows, and a line longer than the server would take is dropped whole.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vexa::bridge {

class LineSplitter {
 public:
  // The server's own limit for one request.
  static constexpr std::size_t maxLineBytes = 64u << 20;

  explicit LineSplitter(std::size_t maxLine = maxLineBytes) : maxLine_(maxLine) {}

  // Hands every line that the bytes complete to onLine, without its line
  // feed, in order; bytes after the last line feed wait for more.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine);

 private:
  std::size_t maxLine_;
  std::string pending_;
  bool dropping_ = false;  // inside a line that has outgrown maxLine_
};

}  // namespace vexa::bridge
