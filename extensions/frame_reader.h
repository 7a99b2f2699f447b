#pragma once
// Cuts an extension's standard output into message bodies. Servers answer
// one JSON message per line; some answer in "Content-Length:" frames, which
// are recognised by their header at the start of the pending output.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

class FrameReader {
 public:
  static constexpr size_t kMaxBuffered = 64u << 20;

  explicit FrameReader(size_t maxBuffered = kMaxBuffered) : maxBuffered_(maxBuffered) {}

  // Appends the bytes and gives every body now complete, in order.
  std::vector<std::string> consume(std::string_view bytes);

  // Whether the last consume emptied the buffer for growing past its bound.
  bool overflowed() const { return overflowed_; }

 private:
  enum class Next { body, needMore, discard };
  Next nextFrame(std::string& body);
  Next nextFramed(std::string& body);
  Next nextLine(std::string& body);

  std::string buffer_;
  size_t maxBuffered_;
  bool overflowed_ = false;
};

}  // namespace vexa
