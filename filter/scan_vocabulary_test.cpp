/*
 * Checks the lookup of element kinds, the splitting of text into words and the size of the tables.
 * The first two run through case tables that also pin down white space, capitals and accents.
 */
#include "filter/scan_vocabulary.h"

#include <gtest/gtest.h>

namespace vexa::ResponseFilter {
namespace {

TEST(ScanVocabulary, PrefixForElementKind) {
  struct Case {
    std::string_view kind;
    std::optional<std::string> prefix;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"button", "click_"},
      {"Button", "click_"},  // only the last word is lower-cased
      {"primary CTA", "click_"},
      {"Add to cart button", "click_"},
      {"Email field", "fill_"},
      {"date picker", "select_"},
      {"toggle switch", "toggle_"},
      {"footer link", "navigate_"},
      {"search\ttextbox", "fill_"},
      {"image", std::nullopt},
      {"button ", std::nullopt},  // the last piece is empty
      {"BUTTON\n", std::nullopt},
  };
  // The brackets in the message make a trailing blank or line break in the kind visible.
  for (const Case& c : cases) EXPECT_EQ(prefixForElementKind(c.kind), c.prefix) << "kind: [" << c.kind << "]";
}

TEST(ScanVocabulary, SignificantWords) {
  struct Case {
    std::string_view text;
    std::vector<std::string> words;
  };
  // "e-mail" splits at the hyphen and loses its one-letter "e", and "ab" falls just short of three
  // characters. A repeated "größe" is listed twice.
  const Case cases[] = {
      {"Add to Cart", {"add", "cart"}},
      {"e-mail", {"mail"}},
      {"", {}},
      {"Größe, GRÖSSE und Größe", {"größe", "grösse", "und", "größe"}},
      {"café  crème 42 123", {"café", "crème", "123"}},
      {"naïve: e\u0301te\u0301", {"naïve", "e\u0301te\u0301"}},  // combining accents stay inside a word
      {"über-cool: ab", {"über", "cool"}},
  };
  for (const Case& c : cases) EXPECT_EQ(significantWords(c.text), c.words) << c.text;
}

// A map built from a list silently drops a repeated key, so the exact counts catch a duplicate
// entry as well as a lost one.
TEST(ScanVocabulary, TablesHoldTheirEntries) {
  EXPECT_EQ(baseSkipClasses().size(), 5u);
  EXPECT_TRUE(baseSkipClasses().contains("main_landmark"));
  EXPECT_EQ(actionClassPhrases().size(), 11u);
  EXPECT_EQ(actionClassPhrases().at("cart_action"), "add to cart");
  EXPECT_EQ(elementKindPrefixes().size(), 26u);
}

}  // namespace
}  // namespace vexa::ResponseFilter
