/*
 * Checks the URL reader against tables of literal texts and expected parts, then the percent
 * encoder, the decoder and the query splitter. The cases concentrate on delimiters that turn up
 * where they must not split: a "?" in a fragment, colons in an IPv6 host, an escaped "&" in a
 * name. No test keeps state for another.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace vexa::url {
namespace {

TEST(Url, ReadsTheParts) {
  struct Case {
    const char* text;
    std::optional<std::string> scheme, host, port;
    std::string path;
    std::optional<std::string> query;
  } cases[] = {
      {"https://example.com:8443/a/b?x=1&y=2#frag", "https", "example.com", "8443", "/a/b", "x=1&y=2"},
      {"http://127.0.0.1:9/", "http", "127.0.0.1", "9", "/", std::nullopt},
      {"https://h.example?", "https", "h.example", std::nullopt, "", ""},
      {"https://h.example/p#q?not=query", "https", "h.example", std::nullopt, "/p", std::nullopt},
      {"https://user:pw@h.example/p", "https", "h.example", std::nullopt, "/p", std::nullopt},
      {"http://[::1]:80/x?__cf_chl_tk=1", "http", "[::1]", "80", "/x", "__cf_chl_tk=1"},
      {"about:blank", "about", std::nullopt, std::nullopt, "blank", std::nullopt},
      {"chrome://newtab/", "chrome", "newtab", std::nullopt, "/", std::nullopt},
      {"/only/a/path?q", std::nullopt, std::nullopt, std::nullopt, "/only/a/path", "q"},
  };
  for (const auto& c : cases) {
    auto parts = parse(c.text);
    // Stops the test here on a rejected text, because the lines below dereference the optional.
    ASSERT_TRUE(parts) << c.text;
    EXPECT_EQ(parts->scheme, c.scheme) << c.text;
    EXPECT_EQ(parts->host, c.host) << c.text;
    EXPECT_EQ(parts->port, c.port) << c.text;
    EXPECT_EQ(parts->path, c.path) << c.text;
    EXPECT_EQ(parts->query, c.query) << c.text;
  }
  // One text for each way to fail: a blank, an escape without hex digits, a letter in the port,
  // and a bracket left open.
  for (const char* rejected : {"https://h.example/a b?c=d", "https://h.example/?bad=%zz", "https://h.example:80x/",
                               "https://[::1/"})
    EXPECT_FALSE(parse(rejected)) << rejected << ": no host and no query";
}

TEST(Url, PercentEncodingKeepsOnlyTheUnreserved) {
  EXPECT_EQ(percentEncoded("a-Z_0.9~"), "a-Z_0.9~");
  // The accented letter is two bytes in UTF-8, C3 A9, and so becomes two escapes.
  EXPECT_EQ(percentEncoded("x/../y?z=1&w#é "), "x%2F..%2Fy%3Fz%3D1%26w%23%C3%A9%20");
  EXPECT_EQ(percentDecoded(percentEncoded("voice/?&=%")), "voice/?&=%");
}

TEST(Url, QueryItemsArePercentDecoded) {
  // The doubled "&" adds no item, "flag" has no value at all, and the cut-off "%2" survives
  // undecoded.
  EXPECT_EQ(queryItems("a=1&b=%C3%A9t%C3%A9&flag&&c=x%3Dy+z&%26k=v%2"),
            (std::vector<QueryItem>{{"a", "1"}, {"b", "été"}, {"flag", std::nullopt}, {"c", "x=y+z"}, {"&k", "v%2"}}));
  EXPECT_TRUE(queryItems("").empty());
  EXPECT_EQ(queryItems("e="), (std::vector<QueryItem>{{"e", ""}}));
}

}  // namespace
}  // namespace vexa::url
