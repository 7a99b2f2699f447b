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
  };
  const std::vector<Case> cases = {
      {"two lines in one read", {"a\nb\n"}, {"a", "b"}},
      {"a line split across reads", {"ab", "c", "d\ne"}, {"abcd"}},
      {"an empty line is still a line", {"\n\nx\n"}, {"", "", "x"}},
      {"a line at the limit", {"12345678\n"}, {"12345678"}},
      {"a line past the limit is dropped, the next one kept", {"1234", "56789", "0\nok\n"}, {"ok"}},
      {"past the limit within one read", {"123456789\nok\n"}, {"ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter splitter(8);
    std::vector<std::string> seen;
    for (const auto& read : c.reads) splitter.feed(read, [&](std::string_view line) { seen.emplace_back(line); });
    EXPECT_EQ(seen, c.lines);
  }
}

}  // namespace
}  // namespace vexa::bridge
