/*
 * Runs splitParagraphs over a table of small texts placed at its limits, then over a long text
 * that exceeds the maximum number of paragraphs.
 */
#include "base/paragraphs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::base {
namespace {

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(SplitParagraphs, MergesSplitsAndFilters) {
  const std::string forty = repeated("a", 40);
  // Each "é" takes two bytes in UTF-8, so two such lines joined are 1597 bytes but 799 characters;
  // a limit counted in bytes would split them.
  const std::string accented399 = repeated("é", 399);
  const std::string accented400 = repeated("é", 400);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paragraphs;
  };
  // In the third case the 39 letters are dropped, while the "x" survives because it merges with
  // the forty before it.
  const std::vector<Case> cases = {
      {"a single line feed merges with one space", "first half of a sentence that\n  goes on here\t",
       {"first half of a sentence that goes on here"}},
      {"an empty line splits", forty + "\n \t\n" + forty, {forty, forty}},
      {"shorter than forty is dropped either way", repeated("b", 39) + "\n\n" + forty + "\nx", {forty + " x"}},
      {"characters, not bytes, below the merge limit", accented399 + "\n" + accented399,
       {accented399 + " " + accented399}},
      {"at the merge limit the line starts a new paragraph", accented400 + "\n" + accented399,
       {accented400, accented399}},
      {"a long single line stays whole", repeated("c", 900), {repeated("c", 900)}},
      {"no text", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitParagraphs(c.text), c.paragraphs);
  }

  // Each paragraph has at least 45 characters, so none is dropped as short, and the 80 kept are
  // numbers 0 to 79.
  std::string many;
  for (int i = 0; i < 90; ++i) many += "paragraph number " + std::to_string(i) + " with enough words to count\n\n";
  auto kept = splitParagraphs(many);
  ASSERT_EQ(kept.size(), 80u);
  EXPECT_EQ(kept.front(), "paragraph number 0 with enough words to count");
  EXPECT_EQ(kept.back(), "paragraph number 79 with enough words to count");
}

}  // namespace
}  // namespace vexa::base
