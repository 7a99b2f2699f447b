/*
 * Checks the cleaning through its one public function, with two tables of cases. The first puts
 * one clutter link at a time into a text too short to be ranked, so the removal shows alone. The
 * second gives whole documents with a score for each telling word and compares which sections come
 * back and how they are spaced.
 */
#include "research/content_cleaning.h"

#include <gtest/gtest.h>

#include "research/scored_engine.h"

namespace vexa::research {
namespace {

using testing::kQuery;
using testing::scoredEngine;

struct Clutter {
  const char* name;
  const char* link;
};

// Each link sits in one short section, so the text comes back whole but for it.
const Clutter kClutter[] = {
    {"empty text", "[](https://example.com/a)"},
    {"signin", "[Sign in](https://m.com/m/SignIn?r=1)"},
    {"bookmark", "[Save](/BOOKMARK/12)"},
    {"clap", "[50](/p/Clap)"},
    {"vote in capitals", "[Up](/VOTE/up)"},
    {"vote inside a longer word", "[Fans](/devoters)"},
    {"share in the query", "[Post](https://e.com/post?utm=Share)"},
    {"twitter", "[Tweet](https://Twitter.com/intent/tweet?u=1)"},
    {"x", "[Follow](http://x.com/i)"},
    {"facebook", "[Like](https://facebook.com/dialog/feed)"},
    {"linkedin", "[In](https://LinkedIn.com/in/a)"},
    {"reddit submit", "[Reddit](https://reddit.com/Submit?url=1)"},
    {"bibsonomy", "[Cite](https://www.BibSonomy.org/x)"},
};

TEST(CleanContent, RemovesEachKindOfClutterInAnyLetterCase) {
  // No scores are needed: each text here is a single section, within the default limit of three,
  // so nothing is embedded.
  auto engine = scoredEngine({});
  for (const auto& c : kClutter) {
    SCOPED_TRACE(c.name);
    // Only the link goes. The space on either side of it stays, hence the two spaces.
    EXPECT_EQ(cleanContent(std::string("keep ") + c.link + " end", kQuery, *engine), "keep  end");
  }
  // The caption pattern stops at the newline, so the next line survives.
  EXPECT_EQ(cleanContent("a PRESS ENTER or click to view image in full size\nb", kQuery, *engine), "a \nb");
  const char* kept = "[Sub](https://reddit.com/r/cpp) [Site](https://example.com/a) [Mail](https://www.x.com/a)";
  EXPECT_EQ(cleanContent(kept, kQuery, *engine), kept);
}

struct Ranking {
  const char* name;
  std::string markdown;
  // Empty for the texts that are short enough to skip ranking.
  std::vector<std::pair<std::string, float>> scores;
  std::string expected;
};

std::string numberedSections(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "# Part " + std::to_string(i) + "\nbody of part " + std::to_string(i) + "\n";
  return text;
}

// The first count sections of numberedSections as a ranked answer spells them, with a blank line
// between heading and body where the source has a single newline.
std::string keptSections(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += (i > 1 ? "\n\n" : "") + ("# Part " + std::to_string(i) + "\n\nbody of part " + std::to_string(i));
  return text;
}

TEST(CleanContent, KeepsShortTextsWholeAndRanksLongerOnes) {
  const Ranking kRankings[] = {
      {"no heading: one section, blank runs collapsed", "\n\nfirst\n\n\n\nsecond\n\n\n", {}, "first\n\nsecond"},
      {"three sections kept whole", "# A\nalpha\n\n\n\n# B\nbeta\n# C\ngamma", {},
       "# A\nalpha\n\n# B\nbeta\n# C\ngamma"},
      {"four sections: the three best, in document order",
       "# Low\nlow body\n# Best\nbest body\n# Least\nleast body\n# Good\ngood body",
       {{"Low", 0.35f}, {"Best", 0.9f}, {"Least", 0.2f}, {"Good", 0.5f}},
       "# Low\n\nlow body\n\n# Best\n\nbest body\n\n# Good\n\ngood body"},
      {"twelve relevant: the first ten", numberedSections(12), {{"Part", 0.6f}}, keptSections(10)},
      {"a bare ## is never scored nor kept", "##\n" + numberedSections(4), {{"Part", 0.9f}, {"#", 0.95f}},
       keptSections(4)},
      {"a hashtag line is a heading", "intro words here\n#topic\nabout the topic\n# B\nbee body\n# C\ncee body",
       {{"intro", 0.9f}, {"topic", 0.1f}, {"bee", 0.8f}, {"cee", 0.7f}},
       "intro words here\n\n# B\n\nbee body\n\n# C\n\ncee body"},
      {"two identical sections both appear", "# Same\nsame body\n# Same\nsame body\n# X\nx body\n# Y\ny body",
       {{"Same", 0.9f}, {"X", 0.5f}, {"Y", 0.1f}},
       "# Same\n\nsame body\n\n# Same\n\nsame body\n\n# X\n\nx body"},
      {"an unembeddable section scores 0.3 and fills the fallback",
       "# A\nalpha body\n# B\nbeta body\n# C\ngamma body\n# D\ndelta body",
       {{"alpha", 0.9f}, {"beta", 0.1f}, {"gamma", 0.2f}},
       "# A\n\nalpha body\n\n# C\n\ngamma body\n\n# D\n\ndelta body"},
  };
  for (const auto& r : kRankings) {
    SCOPED_TRACE(r.name);
    // A new engine for each case, so the scores of one cannot reach the next.
    auto engine = scoredEngine(r.scores);
    EXPECT_EQ(cleanContent(r.markdown, kQuery, *engine), r.expected);
  }
}

}  // namespace
}  // namespace vexa::research
