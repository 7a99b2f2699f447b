/*
 * Checks the pure text steps of the event relay: how a complete event becomes one output line, and
 * how JSON text is compacted. Both are called directly, so no server, thread or delegate object is
 * needed.
 */
#include "bridge/event_stream.h"

#include <gtest/gtest.h>

#include "bridge/request_forwarder.h"

namespace vexa::bridge {
namespace {

TEST(EventStream, EventsBecomeOneCompactLineOrNothing) {
  struct Case {
    const char* name;
    std::string event;
    // Empty means the event must produce no output at all, as with keep-alives, blank data or
    // bytes that are not UTF-8, such as C3 followed by 28, which is no continuation byte.
    std::optional<std::string> line;
  } cases[] = {
      {"keep-alive comment", ": keepalive", std::nullopt},
      {"spaced object", "data: { \"a\" : [1, 2] }", "{\"a\":[1,2]}"},
      {"two data lines form one value", "data: [1,\ndata: 2]", "[1,2]"},
      {"data of spaces only", "data:    \nevent: message", std::nullopt},
      {"spaces around the data", "data: \t\"x\"  ", "\"x\""},
      {"opening comment with CRLF pairs joins the event", ": vexa-mcp-sse\r\n\r\ndata: {\"b\":1}", "{\"b\":1}"},
      {"CRLF line ends", "data: {\"c\": 2}\r\nid: 4\r", "{\"c\":2}"},
      {"text that is not JSON", "data: hello there", "hello there"},
      {"not UTF-8", "data: \"\xc3\x28\"", std::nullopt},
      {"other fields only", "event: ping\nid: 3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SSEDelegate::eventLine(c.event), c.line) << c.name;
}

TEST(EventStream, CompactTextKeepsNonContainersAsTheyCame) {
  // Objects are written anew: the spacing goes, keys come out in sorted order and a slash is
  // escaped.
  EXPECT_EQ(compactJSONText("{\n  \"b\": 1,\n  \"a\": \"x/y\"\n}"), "{\"a\":\"x\\/y\",\"b\":1}");
  // A bare number keeps even its outer spaces.
  EXPECT_EQ(compactJSONText("  42  "), "  42  ");
  EXPECT_EQ(compactJSONText("null"), "null");
  EXPECT_EQ(compactJSONText("<html>"), "<html>");
  // Bytes that are not UTF-8 give no text, unlike "<html>", which is valid text and passes through
  // unchanged.
  EXPECT_EQ(compactJSONText("\xff\xfe"), std::nullopt);
}

}  // namespace
}  // namespace vexa::bridge
