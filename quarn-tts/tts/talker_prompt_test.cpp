/*
 * Checks the built prompt against a literal list of token ids, then checks that changing the
 * language or the text moves only the one item that carries it.
 */
#include "quarn-tts/tts/talker_prompt.h"

#include <gtest/gtest.h>

namespace qtts {
namespace {

using Items = std::vector<PromptItem>;

// Item 6 with the given language; everything else is fixed.
Items opening(uint32_t language) {
  return {
      {1, 151644, 0, 0},    {1, 77091, 0, 0},     {1, 198, 0, 0},
      {1, 151671, 1, 2154}, {1, 151671, 1, 2156}, {1, 151671, 1, language},
      {1, 151671, 1, 2157}, {1, 151671, 0, 0},    {1, 151672, 1, 2148},
  };
}

TEST(TalkerPromptTest, HoldsNineItemsAndTheFirstTextToken) {
  struct Case {
    std::vector<uint32_t> text;
    uint32_t language;
    Items want;
  };
  Items french = opening(2061);
  // Item 10 carries only the first text token, 11, beside the codec token 2149.
  french.push_back({1, 11, 1, 2149});
  Items english = opening(2050);
  english.push_back({1, 42, 1, 2149});
  const Case cases[] = {
      {{11, 12, 13}, 2061, french},
      {{42}, 2050, english},
      {{}, 2069, opening(2069)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qttsBuildPrompt(c.text, c.language), c.want) << c.text.size() << " tokens, language " << c.language;
  }
}

TEST(TalkerPromptTest, OnlyItemSixFollowsTheLanguageAndOnlyItemTenTheText) {
  const std::vector<uint32_t> a = {5, 6};
  const std::vector<uint32_t> b = {7, 6, 5, 4};
  Items base = qttsBuildPrompt(a, 2050);
  // The text alone, the language alone, then both change.
  for (auto [text, language] : {std::pair{b, 2050u}, std::pair{a, 2061u}, std::pair{b, 2069u}}) {
    Items other = qttsBuildPrompt(text, language);
    ASSERT_EQ(other.size(), base.size());
    for (size_t i = 0; i < base.size(); ++i) {
      // Where a change is expected the items must differ, not merely may: the first text tokens 5
      // and 7 are distinct, as are the languages, so equality there fails.
      bool mayDiffer = (i == 5 && language != 2050) || (i == 9 && text != a);
      EXPECT_EQ(other[i] == base[i], !mayDiffer) << "item " << i + 1;
    }
  }
}

}  // namespace
}  // namespace qtts
