/*
 * Checks the normaliser through its public function, from short texts with exact expected wording
 * to long ones that must be cut. The short table fixes how each rewriting rule reads and how the
 * rules interact. The long cases check properties instead of exact cuts, such as chunk size and
 * the loss of no word, and the last two tests fix the behaviour at the byte limit itself.
 */
#include "quarn-tts/tts/preprocess.h"

#include <gtest/gtest.h>

namespace qtts {
namespace {

using Chunks = std::vector<std::string>;

TEST(NormalizeTextTest, ReadsShortTextsAsOneChunk) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Some literals are split, as in "\x7f" "b", because a hex escape takes in all hex digits that
  // follow and b is one of them.
  const Case cases[] = {
      {"  Hello,\t\tworld \n", "Hello, world"},
      {"a\rb", "ab"},
      {"a\r\nb", "a b"},
      {"a\x01\x1f\x7f" "b", "ab"},
      {"a\xc2\x85\xc2\x9f" "b", "ab"},            // C1 controls
      {"a\xc2\xa0 \xe3\x80\x80" "b", "a\xc2\xa0 \xe3\x80\x80" "b"},  // other spaces are kept
      {"$5", "five dollars"},
      {"$1", "one dollar"},
      {"$01", "one dollars"},
      {"$1.50", "one point five zero dollars"},
      {"$x", "$x"},
      {"$", "$"},
      {"a - b -", "a - b -"},
      {"-3.14", "negative three point one four"},
      {"3.5%", "three point five percent"},
      {"$2.5%", "two point five dollars"},
      {"50%", "fifty percent"},
      {"3.", "three."},
      {"21st", "twenty first"},
      {"2nd", "second"},
      {"3rd", "third"},
      {"12th", "twelfth"},
      {"20th", "twentieth"},
      {"100th", "one hundredth"},
      {"0th", "zeroth"},
      {"1TH", "first"},
      {"11th 15th 19th 98th", "eleventh fifteenth nineteenth ninety eighth"},
      {"5thly", "fivethly"},
      {"3rds", "threerds"},
      {"1000000", "one million"},
      {"1001", "one thousand one"},
      {"105", "one hundred five"},
      {"007", "seven"},
      {"0", "zero"},
      {"1000000005", "one billion five"},
      {"2500000000000", "two trillion five hundred billion"},
      {"1,000", "one,zero"},
      {"1 000", "one zero"},
      {"1990-2000", "one thousand nine hundred ninetynegative two thousand"},
      {"COVID-19", "COVIDnegative nineteen"},
      {"abc123", "abcone hundred twenty three"},
      {"3个", "three个"},
      {"Mr. Smith, e.g. at St. Mary's", "Mister Smith, for example at Saint Mary's"},
      {"HMr. Mr.X 1Mr.", "HMr. MisterX oneMr."},  // the number words come first
      {"Mrs. Ms. Dr. Prof. Sr. Jr. vs. etc.", "Missus Miss Doctor Professor Senior Junior versus etcetera"},
      {"approx. dept. govt. inc. corp. ltd. i.e. x", "approximately department government incorporated corporation "
                                                    "limited that is x"},
      {"Approx. Inc.", "Approx. Inc."},
      // 2^64 - 1 is the largest number read; one more stays digits.
      {"18446744073709551615",
       "eighteen million four hundred forty six thousand seven hundred forty four trillion seventy three billion "
       "seven hundred nine million five hundred fifty one thousand six hundred fifteen"},
      {"18446744073709551616", "18446744073709551616"},
      {"18446744073709551616th", "18446744073709551616th"},
      {"-18446744073709551616.5", "negative 18446744073709551616 point five"},
      {"999999999999999", "nine hundred ninety nine trillion nine hundred ninety nine billion nine hundred ninety "
                          "nine million nine hundred ninety nine thousand nine hundred ninety nine"},
      {"1000000000000000", "one thousand trillion"},
      {"1000000000000000th", "one thousand trillionth"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qttsNormalizeText(c.in), Chunks{std::string(c.out)}) << c.in;
  }
}

// The expected value is a list with no elements, which differs from a list holding one empty
// string.
TEST(NormalizeTextTest, ReturnsNothingForBlankAndControlText) {
  for (std::string_view in : {"", " ", " \t\n\r\x01\x7f  \n", "\xc2\x80"}) {
    EXPECT_EQ(qttsNormalizeText(in), Chunks{}) << in;
  }
}

std::string joined(const Chunks& chunks) {
  std::string out;
  for (const auto& c : chunks) out += (out.empty() ? "" : " ") + c;
  return out;
}

// Cutting drops the white space at a cut and may join words with another kind, so the long texts
// are compared with both kinds of space removed.
std::string withoutSpaces(std::string text) {
  for (std::string_view space : {"\xe3\x80\x80", " "}) {
    for (size_t at; (at = text.find(space)) != std::string::npos;) text.erase(at, space.size());
  }
  return text;
}

TEST(NormalizeTextTest, CutsLongTextsWithoutLosingAWord) {
  // Adds whole units until the size is reached, so the result can run over: the 24-byte cat
  // sentence is repeated 105 times for 2520 bytes.
  auto repeat = [](std::string_view unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
  };
  struct Case {
    std::string name;
    std::string text;
    size_t minChunks;
  };
  // Each text is meant to reach a different way of cutting. None holds a digit or a listed
  // abbreviation, so the words come out as they went in. The "end" after the initials matters:
  // without it the final point would be the last character and count as a sentence end, and the
  // words would not be packed one by one.
  const Case cases[] = {
      {"sentences", repeat("The cat sat on the mat. ", 2500), 2},
      {"questions and quotes", repeat("Is it? \"Yes!\" 'No.' ", 2500), 2},
      {"clauses", repeat("one thing, another; ", 2500), 2},
      {"words", repeat("word ", 2500), 2},
      {"words in other scripts", repeat("\xe4\xbd\xa0\xe5\xa5\xbd\xe3\x80\x80", 5000), 2},  // ideographic space
      {"initials only", repeat("J. K. ", 2500) + "end", 2},
  };
  for (const auto& c : cases) {
    Chunks chunks = qttsNormalizeText(c.text);
    EXPECT_GE(chunks.size(), c.minChunks) << c.name;
    for (const auto& chunk : chunks) {
      EXPECT_LE(chunk.size(), kNormalizedChunkBytes) << c.name;
      EXPECT_FALSE(chunk.empty()) << c.name;
    }
    // Without their spaces, the chunks together are the text: no word lost,
    // none repeated, the order kept.
    EXPECT_EQ(withoutSpaces(joined(chunks)), withoutSpaces(c.text)) << c.name;
  }
}

TEST(NormalizeTextTest, KeepsAnOverlongSentenceOrWordWhole) {
  std::string longWord(2100, 'x');
  // With no punctuation the words are packed: "a" plus a space plus 2100 bytes is over the limit,
  // so the long word stands alone and "b" starts a new chunk.
  EXPECT_EQ(qttsNormalizeText("a " + longWord + " b"), (Chunks{"a", longWord, "b"}));
  std::string longSentence = "Short. " + std::string(2100, 'y') + ". End.";
  // Sentence ends exist here, so the long middle sentence is not broken further, and neither
  // neighbour fits beside it.
  EXPECT_EQ(qttsNormalizeText(longSentence), (Chunks{"Short.", std::string(2100, 'y') + ".", "End."}));
  // Within the limit the text is one chunk even with many sentence ends.
  std::string exact(1996, 'z');
  // 1996 letters and these four bytes make exactly 2000, which is still returned uncut.
  exact += ". A.";
  EXPECT_EQ(qttsNormalizeText(exact), Chunks{exact});
}

TEST(NormalizeTextTest, PacksPiecesUpToTheLimitExactly) {
  // Two 1000-byte sentences and a space make 2001 bytes: one over.
  std::string s1 = std::string(999, 'a') + ".";
  std::string s2 = std::string(999, 'b') + ".";
  // The second sentence starts a new chunk, and the short third one joins it there at 1003 bytes.
  EXPECT_EQ(qttsNormalizeText(s1 + " " + s2 + " c."), (Chunks{s1, s2 + " c."}));
  std::string s3 = std::string(998, 'b') + ".";
  // One byte less gives 1000 + 1 + 999 = 2000, which fits, so now the third sentence is the one
  // that moves on.
  EXPECT_EQ(qttsNormalizeText(s1 + " " + s3 + " c."), (Chunks{s1 + " " + s3, "c."}));
}

}  // namespace
}  // namespace qtts
