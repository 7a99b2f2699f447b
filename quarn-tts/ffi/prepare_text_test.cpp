#include "quarn-tts/ffi/prepare_text.h"

#include <gtest/gtest.h>

#include "quarn-tts/gguf/gguf_test_support.h"
#include "quarn-tts/qtts.h"

namespace qtts {
namespace {

class PrepareTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = qttsOpenGguf((testing::kModelsDir / testing::kModelFiles[0]).string());
    ASSERT_TRUE(file.ok());
    auto built = qttsBuildTokenizer(*file);
    ASSERT_TRUE(built.ok());
    tokenizer = std::move(*built);
  }
  QttsBpeTokenizer tokenizer;
};

TEST_F(PrepareTextTest, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    std::string text, language;
    int32_t status;
  };
  const Case cases[] = {
      {"text not UTF-8", "caf\xC3", "xx", QTTS_ERR_INVALID_UTF8},
      {"language not UTF-8", "", "e\xFF", QTTS_ERR_INVALID_UTF8},
      {"upper case", "hello", "EN", QTTS_ERR_UNSUPPORTED_LANGUAGE},
      {"three letters", "hello", "eng", QTTS_ERR_UNSUPPORTED_LANGUAGE},
      {"a code with a NUL", "hello", std::string("e\0", 2), QTTS_ERR_UNSUPPORTED_LANGUAGE},
      {"nothing after normalising", " \t\n", "en", QTTS_ERR_NOTHING_TO_SPEAK},
  };
  for (const Case& c : cases) {
    auto prepared = qttsPrepareText(tokenizer, c.text, c.language);
    ASSERT_FALSE(prepared.ok()) << c.name;
    EXPECT_EQ(prepared.error(), c.status) << c.name;
  }
}

// The chunks joined by single spaces, tokenised, the template ids cut off.
TEST_F(PrepareTextTest, TextTokensAreTheTokenisedTextWithoutTheTemplate) {
  std::string sentence(1500, 'a');
  struct Case {
    std::string text, language, joined;
    uint32_t languageId;
  };
  const Case cases[] = {
      {"  the  weather\n", "en", "the weather", 2050},
      {"Dr. Who", "fr", "Doctor Who", 2061},
      {sentence + ". " + sentence + ".", "ru", sentence + ". " + sentence + ".", 2069},
  };
  for (const Case& c : cases) {
    auto prepared = qttsPrepareText(tokenizer, c.text, c.language);
    ASSERT_TRUE(prepared.ok()) << c.text;
    EXPECT_EQ(prepared->languageId, c.languageId);
    auto all = qttsBpeTokenize(tokenizer, c.joined);
    EXPECT_EQ(prepared->textTokens, std::vector<uint32_t>(all.begin() + 3, all.end() - 5)) << c.text;
  }
}

}  // namespace
}  // namespace qtts
