/*
 * Checks the text preparation against the tokenizer of the generated talker file: which status
 * wins, which tokens remain, and where long texts are cut. Expected tokens are computed with the
 * same tokenizer, not written out, so the tests state where the cuts fall and not the ids
 * themselves.
 */
#include "quarn-tts/ffi/prepare_text.h"

#include <gtest/gtest.h>

#include "quarn-tts/gguf/gguf_test_support.h"
#include "quarn-tts/qtts.h"

namespace qtts {
namespace {

class PrepareTextTest : public ::testing::Test {
 protected:
  // The file is local and goes when this returns, so the tokenizer must not refer to it
  // afterwards.
  void SetUp() override {
    auto file = qttsOpenGguf((testing::modelsDir() / testing::kModelFiles[0]).string());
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
  // The first row has a bad text and an unknown language, and the text's status must win. The code
  // with a NUL is built with its length, since a plain literal would end at the NUL and test "e"
  // instead.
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

// The chunks joined by single spaces, tokenised, the template ids cut off:
// one piece while the tokens fit.
TEST_F(PrepareTextTest, TextTokensAreTheTokenisedTextWithoutTheTemplate) {
  // Two sentences of this length must come back with one space between them, however many chunks
  // the normaliser made of them.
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
    // The limit is far above the default, so the long row stays in one piece and can be compared
    // whole.
    auto prepared = qttsPrepareText(tokenizer, c.text, c.language, 100000);
    ASSERT_TRUE(prepared.ok()) << c.text;
    EXPECT_EQ(prepared->languageId, c.languageId);
    auto all = qttsBpeTokenize(tokenizer, c.joined);
    ASSERT_EQ(prepared->pieces.size(), 1u);
    // 3 and 5 are the template ids before and after the text.
    EXPECT_EQ(prepared->pieces[0], std::vector<uint32_t>(all.begin() + 3, all.end() - 5)) << c.text;
  }
}

// A text past the limit is cut at the coarsest boundary that makes pieces
// small enough, neighbours sharing a piece while they fit; a word longer
// than the limit is cut between its tokens.
TEST_F(PrepareTextTest, LongTextsAreCutAtSentencesThenClausesThenWords) {
  auto tokens = [&](std::string_view text) { return qttsTextTokens(tokenizer, text); };
  const std::string longWord(60, 'q');
  const auto wordTokens = tokens(longWord);
  // Makes sure the word is over the limit of 12 used below, so that it has to be cut between its
  // tokens.
  ASSERT_GT(wordTokens.size(), 12u);
  struct Case {
    const char* name;
    std::string text;
    size_t limit;
    std::vector<std::string> pieces;  // the texts whose tokens the pieces are
  };
  // A limit taken from the first expected piece makes that piece fit exactly, so a limit that
  // excluded its own value would fail. In the clause row the first sentence is too long and is cut
  // after the semicolon. "Eel." then stands alone, because a finer cut closes its last piece
  // before the next sentence is read.
  const Case cases[] = {
      {"fits", "One cat. Two dogs.", 200, {"One cat. Two dogs."}},
      {"sentences packed while they fit", "One cat. Two dogs. Three birds!", tokens("One cat. Two dogs.").size(),
       {"One cat. Two dogs.", "Three birds!"}},
      {"a long sentence by its clauses", "cat dog, cat dog; cat dog. Eel.", tokens("cat dog, cat dog;").size(),
       {"cat dog, cat dog;", "cat dog.", "Eel."}},
      {"a long clause by its words", "cat dog cat dog cat", tokens("cat dog").size(), {"cat dog", "cat dog", "cat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint32_t>> want;
    for (const auto& piece : c.pieces) want.push_back(tokens(piece));
    EXPECT_EQ(qttsTextPieces(tokenizer, c.text, c.limit), want);
  }
  // No sentence or clause mark cuts this text, so it falls to its three words. "go" and "now"
  // become pieces of their own, and the long word between them is sliced by tokens.
  auto cut = qttsTextPieces(tokenizer, "go " + longWord + " now", 12);
  std::vector<uint32_t> joined;
  for (const auto& piece : cut) {
    EXPECT_LE(piece.size(), 12u);
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  auto want = tokens("go");
  want.insert(want.end(), wordTokens.begin(), wordTokens.end());
  for (uint32_t t : tokens("now")) want.push_back(t);
  // The pieces put end to end must give the tokens of the three words, each tokenised alone, with
  // none lost, repeated or moved at a cut.
  EXPECT_EQ(joined, want);
}

}  // namespace
}  // namespace qtts
