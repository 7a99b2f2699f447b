/*
 * Checks the choice and order of passages with an engine whose scores are fixed by rules, each
 * giving a score to lines that contain its text. One test runs a table of score lists against the
 * default limits; the other covers trimming, the length bounds and lines without an embedding.
 */
#include "research/passage_ranking.h"

#include <gtest/gtest.h>

#include "research/scored_engine.h"

namespace vexa::research {
namespace {

using testing::kQuery;
using testing::scoredEngine;

// A line of more than 30 characters that names its number.
std::string line(int n) { return "passage " + std::to_string(100 + n) + " long enough to be a candidate"; }

struct Case {
  const char* name;
  std::vector<float> scores;  // of line(0), line(1), …
  std::vector<int> expected;  // line numbers, best first
};

TEST(RelevantPassages, KeepsThosePassingElseTheBestEight) {
  // Steps of 0.01: 25 scores from 0.9 end at 0.66, so all pass the threshold and only the maximum
  // of 20 cuts.
  auto descending = [](int n, float top) {
    std::vector<float> s;
    for (int i = 0; i < n; ++i) s.push_back(top - 0.01f * static_cast<float>(i));
    return s;
  };
  std::vector<int> first20;
  for (int i = 0; i < 20; ++i) first20.push_back(i);
  // In the first case only 0.9, 0.8, 0.7 and 0.6 reach 0.35. Four are fewer than 5, so 0.34, 0.3,
  // 0.25 and 0.2 fill up to eight.
  const Case kCases[] = {
      {"4 of 12 passing: the 8 best of all",
       {0.1f, 0.9f, 0.2f, 0.8f, 0.3f, 0.7f, 0.05f, 0.6f, 0.25f, 0.15f, 0.34f, 0.01f},
       {1, 3, 5, 7, 10, 4, 8, 2}},
      {"5 passing, one exactly at the threshold: those 5",
       {0.9f, 0.2f, 0.8f, 0.2f, 0.7f, 0.2f, 0.6f, 0.2f, 0.35f, 0.2f},
       {0, 2, 4, 6, 8}},
      {"25 passing: the 20 best", descending(25, 0.9f), first20},
      {"fewer than 8 in all, none passing: all, best first", {0.1f, 0.3f, 0.2f}, {1, 2, 0}},
      {"equal scores keep the text's order", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::vector<std::pair<std::string, float>> rules;
    for (size_t i = 0; i < c.scores.size(); ++i) {
      text += line(static_cast<int>(i)) + "\n";
      rules.emplace_back(line(static_cast<int>(i)), c.scores[i]);
    }
    auto engine = scoredEngine(rules);
    auto passages = relevantPassages(text, kQuery, *engine);
    std::vector<std::string> expected;
    for (int n : c.expected) expected.push_back(line(n));
    std::vector<std::string> got;
    for (const auto& [passage, score] : passages) got.push_back(passage);
    EXPECT_EQ(got, expected);
  }
}

TEST(RelevantPassages, CandidatesAreTrimmedLinesOfMoreThan30CharactersCutTo500) {
  std::string thirty(30, 'a');
  std::string thirtyOne(31, 'b');
  std::string long700 = std::string(400, 'c') + std::string(300, 'd');
  auto engine = scoredEngine({{thirty, 0.9f}, {thirtyOne, 0.8f}, {std::string(100, 'c'), 0.7f}});
  // Both lines come down to exactly 30 characters, the second after losing an ideographic space,
  // and 30 is not enough.
  EXPECT_TRUE(relevantPassages(thirty + "\n \t" + thirty + "\u3000\n", kQuery, *engine).empty());

  auto passages = relevantPassages("\t" + thirtyOne + " \r\n" + long700 + "\nno embedding for this line at all", kQuery,
                                   *engine);
  ASSERT_EQ(passages.size(), 2u);
  // Trimming stops at the carriage return, which also keeps the blank before it.
  EXPECT_EQ(passages[0].first, thirtyOne + " \r");
  EXPECT_FLOAT_EQ(passages[0].second, 0.8f);
  EXPECT_EQ(passages[1].first, std::string(400, 'c') + std::string(100, 'd'));
}

}  // namespace
}  // namespace vexa::research
