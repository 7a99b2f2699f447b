/*
 * Feeds lists of reads to a LineSplitter with a limit of 8 bytes and compares the lines and
 * dropped ids it reports. The cases cover cuts at awkward places, the limit itself and ids on
 * either side of it.
 */
#include "bridge/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::bridge {
namespace {

TEST(LineSplitterTest, CutsLinesAcrossReadsAndDropsOnesTooLong) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
    std::vector<std::string> droppedIds;  // "-" for a dropped line without one
  };
  // The limit counts the line without its line feed: "12345678" passes, while "1234" followed by
  // "56789" makes 9 and is dropped. In the case with the id before the limit, the first read is
  // exactly 8 bytes and is still held, so 7 is found only because held bytes are scanned too.
  const std::vector<Case> cases = {
      {"two lines in one read", {"a\nb\n"}, {"a", "b"}, {}},
      {"a line split across reads", {"ab", "c", "d\ne"}, {"abcd"}, {}},
      {"an empty line is still a line", {"\n\nx\n"}, {"", "", "x"}, {}},
      {"a line at the limit", {"12345678\n"}, {"12345678"}, {}},
      {"a line past the limit is dropped, the next one kept", {"1234", "56789", "0\nok\n"}, {"ok"}, {"-"}},
      {"past the limit within one read", {"123456789\nok\n"}, {"ok"}, {"-"}},
      {"the id before the limit", {"{\"id\":7,", "\"x\":\"long\"}\n"}, {}, {"7"}},
      {"the id after the limit, across reads", {"{\"x\":\"long\",\"i", "d\":\"a\"}\n{}\n"}, {"{}"}, {"\"a\""}},
      {"no answer before the line ends", {"{\"id\":7,\"x\":\"long"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter splitter(8);
    std::vector<std::string> seen, dropped;
    for (const auto& read : c.reads)
      splitter.feed(
          read, [&](std::string_view line) { seen.emplace_back(line); },
          [&](const std::optional<json>& id) { dropped.push_back(id ? id->dump() : "-"); });
    EXPECT_EQ(seen, c.lines);
    EXPECT_EQ(dropped, c.droppedIds);
  }
}

}  // namespace
}  // namespace vexa::bridge
