#include "base/text.h"

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

const std::string kAccented = "e\xCC\x81";                           // e + combining acute
const std::string kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";        // regional indicators D E
const std::string kFamily = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl

TEST(TextTest, CountsAndCutsWhatAReaderSeesAsOneCharacter) {
  struct Case {
    const char* name;
    std::string text;
    size_t count;
    size_t cutAt;
    std::string prefix;
  };
  const Case cases[] = {
      {"empty", "", 0, 3, ""},
      {"ascii", "hello", 5, 2, "he"},
      {"CR LF is one, a lone CR or LF one each", "a\r\nb\n\rc", 6, 3, "a\r\nb"},
      {"accent stays with its letter", kAccented + kAccented + "x", 3, 1, kAccented},
      {"flag is one", kFlag + kFlag, 2, 1, kFlag},
      {"joined emoji is one", kFamily + "!", 2, 1, kFamily},
      {"cut past the end keeps all", "ab", 2, 10, "ab"},
      {"cut at zero keeps none", "ab", 2, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphemeCount(c.text), c.count) << c.name;
    EXPECT_EQ(graphemePrefix(c.text, c.cutAt), c.prefix) << c.name;
    auto pieces = graphemes(c.text);
    EXPECT_EQ(pieces.size(), c.count) << c.name;
    std::string joined;
    for (auto piece : pieces) joined += piece;
    EXPECT_EQ(joined, c.text) << c.name;
    if (!pieces.empty()) {
      EXPECT_EQ(pieces[0], graphemePrefix(c.text, 1)) << c.name;
    }
  }
}

TEST(TextTest, AsciiAndUnicodeLowerCasingDiffer) {
  EXPECT_EQ(asciiLower("Content-Type ÄÖ"), "content-type ÄÖ");
  EXPECT_EQ(unicodeLower("Content-Type ÄÖ"), "content-type äö");
  EXPECT_EQ(unicodeUpper("Straße ǆ ﬁ"), "STRASSE Ǆ FI");
  EXPECT_EQ(unicodeUpperFirst("élan vital"), "Élan vital");
  EXPECT_EQ(foldedForComparison("Café…"), foldedForComparison("cafe…"));
}

TEST(TextTest, TrimsOnlyTheBlanksAsked) {
  EXPECT_EQ(trimmed(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimmed(" \t a b \r\n", kBlanks), "a b \r\n");
  EXPECT_EQ(trimmed("__a_b__", "_"), "a_b");
  EXPECT_EQ(trimmed(" \t "), "");
  // A no-break space is a Unicode blank; a line feed is not.
  EXPECT_EQ(trimmedUnicodeBlanks("\xC2\xA0\tnote \xC2\xA0"), "note");
  EXPECT_EQ(trimmedUnicodeBlanks("\nnote\n"), "\nnote\n");
  // White space takes line breaks as well, U+2028 and U+0085 among them.
  EXPECT_EQ(trimmedUnicodeWhiteSpace("\xE2\x80\xA8\r\n\xC2\xA0 a\nb\xC2\x85\t\n"), "a\nb");
  EXPECT_EQ(trimmedUnicodeWhiteSpace(" \n "), "");
}

TEST(TextTest, AlphanumericRunsKeepLettersMarksAndNumbers) {
  using Runs = std::vector<std::string_view>;
  EXPECT_EQ(alphanumericRuns("Add to cart (2)!"), (Runs{"Add", "to", "cart", "2"}));
  EXPECT_EQ(alphanumericRuns("e-mail__x"), (Runs{"e", "mail", "x"}));
  // A combining mark stays in its word; a symbol and a bad byte separate.
  EXPECT_EQ(alphanumericRuns(kAccented + "té€\xFF" "Zeile"), (Runs{kAccented + "té", "Zeile"}));
  EXPECT_EQ(alphanumericRuns(" .,"), Runs{});
}

}  // namespace
}  // namespace vexa::base
