/*
 * Feeds chunks of output to a FrameReader and compares the bodies it returns, for lines, length
 * frames, mixtures of both and headers that must be discarded. A second test uses a small bound to
 * show when the buffer is emptied and that reading goes on afterwards.
 */
#include "extensions/frame_reader.h"

#include <gtest/gtest.h>

namespace {

using vexa::FrameReader;
using Bodies = std::vector<std::string>;

TEST(FrameReaderTest, CutsLinesAndLengthFramesFromChunks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Bodies bodies;
  };
  // Each string in chunks is one consume call, so where a text is split matters. After a bad
  // header the lines in the same chunk are lost too; the last row shows that the next chunk is
  // read normally.
  const Case cases[] = {
      {"one line", {"{\"a\":1}\n"}, {"{\"a\":1}"}},
      {"crlf line, empty lines skipped", {"\n\r\n{}\r\n\n"}, {"{}"}},
      {"banner line stays a body of its own", {"starting\n{}\n"}, {"starting", "{}"}},
      {"line split across reads", {"{\"a\"", ":1}", "\n"}, {"{\"a\":1}"}},
      {"line without end waits", {"{}"}, {}},
      {"frame", {"Content-Length: 2\r\n\r\n{}"}, {"{}"}},
      {"lower case name, blanks around value", {"content-length:   7 \t\r\n\r\n[1,2,3]"}, {"[1,2,3]"}},
      {"further header line after the length", {"CONTENT-LENGTH: 2\r\nContent-Type: x\r\n\r\n{}"}, {"{}"}},
      {"two frames in one read", {"Content-Length: 1\r\n\r\n1Content-Length: 1\r\n\r\n2"}, {"1", "2"}},
      {"header alone, body in two reads", {"Content-Length: 4\r\n\r\n", "ab", "cd"}, {"abcd"}},
      {"header name split", {"Cont", "ent-Length: 2\r\n\r\n{}"}, {"{}"}},
      {"frame then line", {"Content-Length: 2\r\n\r\n{}{\"b\":2}\n"}, {"{}", "{\"b\":2}"}},
      {"zero length", {"Content-Length: 0\r\n\r\n"}, {""}},
      {"blank before colon is a line", {"Content-Length : 2\n"}, {"Content-Length : 2"}},
      {"negative length empties", {"Content-Length: -5\r\n\r\n{}\n{}\n"}, {}},
      {"letters after digits empty", {"Content-Length: 2x\r\n\r\n{}\n{}\n"}, {}},
      {"huge length empties", {"Content-Length: 99999999999999999999\r\n\r\n{}\n"}, {}},
      {"non-UTF-8 header empties", {"Content-Length: 2\xff\r\n\r\n{}\n"}, {}},
      {"emptied buffer reads on", {"Content-Length: x\r\n\r\n{}\n", "{}\n"}, {"{}"}},
  };
  for (const auto& c : cases) {
    // A new reader per case, since leftover bytes would run into the next one.
    FrameReader reader;
    Bodies bodies;
    for (const auto& chunk : c.chunks)
      for (auto& body : reader.consume(chunk)) bodies.push_back(std::move(body));
    EXPECT_EQ(bodies, c.bodies) << c.name;
  }
}

TEST(FrameReaderTest, EmptiesBufferPastItsBound) {
  FrameReader reader(16);
  EXPECT_TRUE(reader.consume("0123456789").empty());
  EXPECT_FALSE(reader.overflowed());
  // 10 pending bytes fit the bound of 16; 10 more make 20, and all are dropped.
  EXPECT_TRUE(reader.consume("0123456789").empty());
  EXPECT_TRUE(reader.overflowed());
  EXPECT_EQ(reader.consume("{}\n"), Bodies{"{}"});
  // The flag describes the latest consume alone, so it must be read before the next call.
  EXPECT_FALSE(reader.overflowed());
}

}  // namespace
