/*
 * Checks the word lookups and label patterns against tables of inputs and exact answers, with no
 * fixture, as the tables under test build themselves on first use. Most rows use EXPECT, so one
 * wrong row does not hide the others. Label patterns are addressed by their 1-based place in the
 * list, which makes their order part of what is checked: inserting one in the middle shifts the
 * numbers of those after it.
 */
#include "filter/intent_words.h"

#include <gtest/gtest.h>

namespace vexa::ResponseFilter {
namespace {

TEST(IntentWords, ContentTokens) {
  struct Case {
    std::string_view text;
    std::vector<std::string> tokens;
  };
  // "e-mail" shows that a hyphen splits words and that the single "e" left over is too short to
  // stay. The repeated "shoes" shows that duplicates survive while "THE" is recognised as a stop
  // word despite its capitals.
  const Case cases[] = {
      {"Sign in to your account", {"sign", "account"}},
      {"e-mail", {"mail"}},
      {"Shoes, shoes and THE shoes", {"shoes", "shoes", "shoes"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(contentTokens(c.text), c.tokens) << c.text;
}

TEST(IntentWords, VerbFromWords) {
  struct Case {
    std::string_view text;
    std::optional<std::string> verb;
  };
  // Several rows hold phrases of more than one group and so pin the group order. In "please search
  // for shoes" the third group's "search for" is found before the fourth group's " search" is
  // tried.
  const Case cases[] = {
      {"uncheck the newsletter box", "toggle"},
      {"choose a size", "select"},
      {"optional extras", "select"},  // phrases match inside longer words
      {"please search for shoes", "type"},
      {"search", std::nullopt},  // " search" needs a blank in front
      {"Then Search", "submit"},
      {"TURN OFF the lights", "toggle"},
      {"go to the cart", "submit"},  // "go " of the fourth group comes first
      {"go to checkout", "toggle"},  // and "check" of the first before both
      {"follow us", "click"},
      {"shoes", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(verbFromWords(c.text), c.verb) << c.text;
}

TEST(IntentWords, VerbForPrefixAndQuery) {
  EXPECT_EQ(verbForPrefix("click_"), "click");
  EXPECT_EQ(verbForPrefix("fill_"), "type");
  EXPECT_EQ(verbForPrefix("select_"), "select");
  EXPECT_EQ(verbForPrefix("toggle_"), "toggle");
  EXPECT_EQ(verbForPrefix("navigate_"), "click");
  // The keys are compared whole, so a name without its underscore fails just as a missing or an
  // empty prefix does.
  EXPECT_EQ(verbForPrefix("fill"), std::nullopt);
  EXPECT_EQ(verbForPrefix(std::nullopt), std::nullopt);
  EXPECT_EQ(verbForPrefix(""), std::nullopt);

  // These calls pass through prefixForElementKind first, so they check both steps at once: a kind
  // must be read from the query and its prefix must have a verb.
  EXPECT_EQ(verbFromQueryPrefix("Add to cart button"), "click");
  EXPECT_EQ(verbFromQueryPrefix("search textbox"), "type");
  EXPECT_EQ(verbFromQueryPrefix("image"), std::nullopt);
  EXPECT_EQ(verbFromQueryPrefix(""), std::nullopt);
}

// The 1-based number of the first pattern the label matches, 0 for none.
int firstBoilerplatePattern(std::string_view label) {
  // Counting from 1 keeps 0 free for "no match" and lets the result be compared with the pattern
  // numbers in the cases.
  const auto& patterns = boilerplateLabelPatterns();
  for (size_t i = 0; i < patterns.size(); ++i)
    if (patterns[i].matchesAnywhere(label)) return static_cast<int>(i + 1);
  return 0;
}

// Each label is tried on its own pattern rather than on the first that matches, because patterns
// overlap: "x" is taken by number 11 before number 30 is reached.
TEST(IntentWords, EachBoilerplatePatternWithALabelItMatchesAndOneItDoesNot) {
  struct Case {
    int pattern;
    std::string_view matches;
    std::string_view misses;
  };
  // Many misses lie just beyond an anchor: "searchlight" lacks the blank or end that pattern 2
  // wants, and "illegal" has "legal" but not at the start.
  const Case cases[] = {
      {1, "about us", "all about cats"},
      {2, "search products", "searchlight"},
      {3, "home", "home decor"},
      {4, "privacy policy", "privacyguard"},
      {5, "terms of use", "termsheet"},
      {6, "contact us", "contactless pay"},
      {7, "careers", "careerbuilder"},
      {8, "login", "login now"},
      {9, "log in", "log in now"},
      {10, "signin", "sign in now"},
      {11, "threads", "facebook page"},
      {12, "brand logo", "logos"},
      {13, "cookies settings", "fortune cookies"},
      {14, "accessibility statement", "accessible"},
      {15, "sitemap", "sitemaps"},
      {16, "help center", "helpful"},
      {17, "our company", "company"},
      {18, "legal notice", "illegal"},
      {19, "copyright 2025", "copy rights"},
      {20, "close", "closed"},
      {21, "cancel", "cancel order"},
      {22, "okay", "okays"},
      {23, "dismiss", "dismissed"},
      {24, "skip", "skip ad"},
      {25, "back", "go back"},
      {26, "next", "next page"},
      {27, "previous", "previously"},
      {28, "continue", "continue shopping"},
      {29, "submit", "submit order"},
      {30, "x", "xl"},
      {31, "learn  more", "learn more here"},
      {32, "see details", "see everything"},
      {33, "view detail", "view cart"},
      {34, "read more", "read"},
      {35, "shop now", "shop"},
      {36, "get started", "get"},
      {37, "try it free", "try it"},
      {38, "play sponsored video", "play video"},
      {39, "sponsored results", "sponsoredby"},
      {40, "advertisement", "advertisements"},
      {41, "ad", "add"},
      {42, "aprs as low as 3%", "apr 3%"},
      {43, "from $19", "from 19"},
      {44, "only $5", "only 5"},
      {45, "starts from $9", "starts 9"},
      {46, "save up to 30%", "save 30%"},
      {47, "up to 50% off today", "up to half off"},
  };
  // Fatal on purpose: the loop below indexes up to 46, which a shorter list would not have.
  ASSERT_EQ(boilerplateLabelPatterns().size(), 47u);
  for (const Case& c : cases) {
    const base::Regex& pattern = boilerplateLabelPatterns()[c.pattern - 1];
    EXPECT_TRUE(pattern.matchesAnywhere(c.matches)) << c.pattern << ": " << c.matches;
    EXPECT_FALSE(pattern.matchesAnywhere(c.misses)) << c.pattern << ": " << c.misses;
    // A miss must escape the whole list, not just its own pattern. "about closing" would not do
    // for "^close$", because pattern 1 takes it.
    EXPECT_EQ(firstBoilerplatePattern(c.misses), 0) << c.misses;
  }
  EXPECT_EQ(firstBoilerplatePattern("about"), 1);
  EXPECT_EQ(firstBoilerplatePattern("sign up"), 10);
  EXPECT_EQ(firstBoilerplatePattern("all about cats"), 0);
  EXPECT_EQ(firstBoilerplatePattern("x"), 11);
  EXPECT_EQ(firstBoilerplatePattern("Home"), 0) << "the caller lower-cases";
}

}  // namespace
}  // namespace vexa::ResponseFilter
