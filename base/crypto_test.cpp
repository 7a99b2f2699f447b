/*
 * Checks the hashing, UUID, comparison and base64 helpers against known digests, against each
 * other and by round trips.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

#include "base/crypto.h"

using namespace vexa::base;

TEST(CryptoTest, KnownDigests) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CryptoTest, PiecewiseSha256MatchesTheWhole) {
  std::string text(200000, 'x');
  // 31 is odd, so the bytes run through all 256 values.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31);
  Sha256 hash;
  // 4099 is no multiple of SHA-256's 64-byte block, so pieces straddle block borders; substr
  // shortens the last one.
  for (size_t at = 0; at < text.size(); at += 4099) hash.update(std::string_view(text).substr(at, 4099));
  EXPECT_EQ(hash.finishHex(), sha256Hex(text));
  EXPECT_EQ(Sha256().finishHex(), sha256Hex(""));
}

TEST(CryptoTest, UuidsAreVersion4AndDistinct) {
  // The fixed 4 is the version digit, and 8, 9, A or B carries the variant.
  std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = uuidString();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(CryptoTest, Base64RoundTripsAndConstantTimeCompare) {
  // Lengths 0 to 4 meet each padding case. The explicit length 3 keeps the leading NUL from ending
  // the string.
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64Decode(base64Encode(s)), s);
  EXPECT_EQ(base64Encode("hello"), "aGVsbG8=");
  EXPECT_TRUE(constantTimeEquals("token", "token"));
  EXPECT_FALSE(constantTimeEquals("token", "tokem"));
  EXPECT_FALSE(constantTimeEquals("token", "token2"));
}

TEST(CryptoTest, StrictBase64RefusesWhatTheLenientReaderSkips) {
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64DecodeStrict(base64Encode(s)), s);
  // In turn: a line break, lost padding, a blank, an inner '=', too much padding, a character of
  // the URL alphabet, and padding alone.
  for (const char* bad : {"aGVs\nbG8=", "aGVsbG8", "aGV sbG8=", "aG=sbG8=", "aGVsbG8===", "aGVs-G8=", "===="})
    EXPECT_FALSE(base64DecodeStrict(bad)) << bad;
}
