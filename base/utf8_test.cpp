/*
 * Runs the validity check over byte sequences on both sides of each limit of the encoding, then
 * checks where a cut may fall and what length a lead byte announces. The expected results are
 * written out by hand, so they do not depend on the code under test.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::base {
namespace {

// Each row sits at an edge of what strict decoders accept.
TEST(Utf8Test, ValidityAtEveryEdgeOfTheEncoding) {
  struct Case {
    const char* name;
    // A std::string with an explicit length can hold a NUL; built from a plain literal, it would
    // end at that byte.
    std::string bytes;
    bool valid;
  };
  // In the row cut short before ASCII the literal is split in two, because "\x98a" would be read
  // as one longer hex escape.
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII with a NUL", std::string("a\0b", 3), true},
      {"two bytes, lowest U+0080", "\xC2\x80", true},
      {"two bytes, highest U+07FF", "\xDF\xBF", true},
      {"three bytes, lowest U+0800", "\xE0\xA0\x80", true},
      {"below the surrogates U+D7FF", "\xED\x9F\xBF", true},
      {"above the surrogates U+E000", "\xEE\x80\x80", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"four bytes, lowest U+10000", "\xF0\x90\x80\x80", true},
      {"highest U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"joined emoji", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", true},
      {"overlong slash in two bytes", "\xC0\xAF", false},
      {"overlong U+007F in two bytes", "\xC1\xBF", false},
      {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", false},
      {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", false},
      {"first surrogate U+D800", "\xED\xA0\x80", false},
      {"last surrogate U+DFFF", "\xED\xBF\xBF", false},
      {"surrogate pair written as two", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"U+110000", "\xF4\x90\x80\x80", false},
      {"lead byte past F4", "\xF5\x80\x80\x80", false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false},
      {"FE and FF", "\xFE\xFF", false},
      {"lone continuation", "a\x80", false},
      {"two bytes cut short at the end", "ok\xC3", false},
      {"three bytes cut short", "\xE2\x82", false},
      {"four bytes cut short before ASCII", "\xF0\x9F\x98" "a", false},
      {"second byte not a continuation", "\xC3\x28", false},
      {"third byte not a continuation", "\xF0\x9F\x28\x80", false},
      {"fourth byte not a continuation", "\xF0\x9F\x98\x28", false},
  };
  // The row's name goes into the failure message, since the raw bytes may not print.
  for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(Utf8Test, CutsOnlyBetweenCharacters) {
  // Offset 2 falls between C3 and A9, so the cut moves back to 1; offset 9 is past the end and
  // becomes the length, 3.
  EXPECT_EQ(utf8Boundary("a\xC3\xA9", 2), 1u);
  EXPECT_EQ(utf8Boundary("a\xC3\xA9", 3), 3u);
  EXPECT_EQ(utf8Boundary("a\xC3\xA9", 9), 3u);
  EXPECT_EQ(utf8SequenceLength(0xF0), 4u);
  // A continuation byte starts no sequence and counts as 1.
  EXPECT_EQ(utf8SequenceLength(0x80), 1u);
}

}  // namespace
}  // namespace vexa::base
