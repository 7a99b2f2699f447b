/*
 * Runs each line through two scanners, one fed the whole line and one a byte at a time, and
 * expects the same id from both. The second shows that no cut, even inside a key or an escape,
 * changes the result.
 */
#include "bridge/request_id_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::bridge {
namespace {

TEST(RequestIdScannerTest, ReadsTheTopLevelIdWhereverItStands) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<json> id;
  };
  // Decoys for most cases: ids at depths 2 and 4, and a string whose text looks like an id member.
  const std::string bulk = "\"params\":{\"id\":\"inner\",\"a\":[1,{\"id\":2}],\"t\":\"\\\"id\\\":3,\"}";
  // An id of null is found and equals JSON null, unlike nullopt, which means no usable id. The
  // 5000-byte id exceeds the scanner's limit of 1024.
  const std::vector<Case> cases = {
      {"a number first", "{\"id\":41," + bulk + "}", 41},
      {"a string last, after nested ids", "{" + bulk + ",\"id\" : \"r-1\" }", "r-1"},
      {"a string with the scanner's own punctuation", "{\"id\":\"a,}\\\"b\"," + bulk + "}", "a,}\"b"},
      {"null", "{\"method\":\"x\",\"id\":null}", nullptr},
      {"a notification", "{\"method\":\"x\"," + bulk + "}", std::nullopt},
      {"an object is no id", "{\"id\":{\"n\":1}}", std::nullopt},
      {"a key that only starts like id", "{\"idx\":5,\"i\":6}", std::nullopt},
      {"a batch", "[{\"id\":1}]", std::nullopt},
      {"an id too long to be one", "{\"id\":\"" + std::string(5000, 'x') + "\"}", std::nullopt},
      {"not JSON", "id: 4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestIdScanner whole, byteByByte;
    whole.feed(c.line);
    for (char ch : c.line) byteByByte.feed(std::string_view(&ch, 1));
    EXPECT_EQ(whole.id(), c.id);
    EXPECT_EQ(byteByByte.id(), c.id);
  }
}

}  // namespace
}  // namespace vexa::bridge
