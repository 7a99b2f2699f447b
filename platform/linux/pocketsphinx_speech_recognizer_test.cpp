// What of pocketsphinx's output counts as a spoken word.
#include "platform/linux/pocketsphinx_speech_recognizer.h"

#include <gtest/gtest.h>

namespace vexa::platform {
namespace {

// The last cases guard the edges of the number rule: "(2)" has no word before its parenthesis,
// "word(x)" holds no digits and "a()" holds nothing, so all three come back unchanged.
TEST(PocketsphinxWordsTest, MarksSilencesAndFillersAreNoWordsAndAlternatesLoseTheirNumber) {
  struct Case {
    const char* decoder;
    std::optional<std::string> word;
  } cases[] = {
      {"<s>", std::nullopt},       {"</s>", std::nullopt},     {"<sil>", std::nullopt},
      {"[SPEECH]", std::nullopt},  {"[NOISE]", std::nullopt},  {"++UH++", std::nullopt},
      {"", std::nullopt},          {"read(2)", "read"},        {"the(12)", "the"},
      {"save", "save"},            {"(2)", "(2)"},             {"o'clock", "o'clock"},
      {"word(x)", "word(x)"},      {"a()", "a()"},
  };
  // The streamed decoder spelling tells which case failed, as they share one expectation.
  for (const auto& c : cases) EXPECT_EQ(spokenWord(c.decoder), c.word) << c.decoder;
}

}  // namespace
}  // namespace vexa::platform
