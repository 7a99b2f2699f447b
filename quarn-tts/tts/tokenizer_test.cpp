#include "quarn-tts/tts/tokenizer.h"

#include <gtest/gtest.h>

#include <optional>

#include "quarn-tts/gguf/gguf_test_support.h"

namespace qtts {
namespace {

using testing::GgufBytes;
using testing::TempFolder;
using Ids = std::vector<uint32_t>;

constexpr uint32_t kString = 8;
constexpr uint32_t kArray = 9;
constexpr uint32_t kUint32 = 4;
constexpr uint32_t kInt32 = 5;

// One metadata entry of a test talker: its key and the bytes after the key.
struct Entry {
  std::string key;
  std::string bytes;  // value type and value
};

Entry strings(std::string key, const std::vector<std::string>& items) {
  GgufBytes b;
  b.u32(kArray).u32(kString).u64(items.size());
  for (const auto& item : items) b.str(item);
  return {std::move(key), b.bytes()};
}

Entry u32(std::string key, uint32_t value) {
  GgufBytes b;
  b.u32(kUint32).u32(value);
  return {std::move(key), b.bytes()};
}

class TokenizerTest : public ::testing::Test {
 protected:
  vexa::Expected<QttsBpeTokenizer, ConfigError> build(const std::vector<Entry>& entries) {
    auto bytes = GgufBytes::header(0, entries.size());
    for (const auto& e : entries) bytes.str(e.key).raw(e.bytes);
    auto path = folder_.write("talker.gguf", bytes.bytes());
    auto file = qttsOpenGguf(path.string());
    EXPECT_TRUE(file.ok()) << (file.ok() ? "" : file.error().text());
    return qttsBuildTokenizer(*file);
  }
  QttsBpeTokenizer built(const std::vector<std::string>& tokens, const std::vector<std::string>& merges,
                         std::vector<Entry> more = {}) {
    more.push_back(strings("tokenizer.ggml.tokens", tokens));
    more.push_back(strings("tokenizer.ggml.merges", merges));
    auto tokenizer = build(more);
    EXPECT_TRUE(tokenizer.ok()) << (tokenizer.ok() ? "" : tokenizer.error().text);
    return tokenizer.ok() ? std::move(*tokenizer) : QttsBpeTokenizer{};
  }

  TempFolder folder_;
};

// The text's own ids, without the three template ids before and five after.
Ids textIds(const QttsBpeTokenizer& tokenizer, std::string_view text) {
  Ids all = qttsBpeTokenize(tokenizer, text);
  EXPECT_GE(all.size(), 8u);
  return Ids(all.begin() + 3, all.end() - 5);
}

TEST_F(TokenizerTest, RefusesMissingOrMistypedArraysWithTheirTexts) {
  GgufBytes ints;
  ints.u32(kArray).u32(kInt32).u64(2).u32(1).u32(2);
  GgufBytes emptyInts;
  emptyInts.u32(kArray).u32(kInt32).u64(0);
  Entry tokens = strings("tokenizer.ggml.tokens", {"a"});
  Entry merges = strings("tokenizer.ggml.merges", {"a b"});
  struct Case {
    std::vector<Entry> entries;
    std::string error;  // empty: builds
  };
  const Case cases[] = {
      {{merges}, "missing tokenizer.ggml.tokens"},
      {{u32("tokenizer.ggml.tokens", 3), merges}, "tokenizer.ggml.tokens is not an array"},
      {{{"tokenizer.ggml.tokens", ints.bytes()}, merges}, "token 0 is not a string"},
      {{tokens}, "missing tokenizer.ggml.merges"},
      {{tokens, u32("tokenizer.ggml.merges", 3)}, "tokenizer.ggml.merges is not an array"},
      {{tokens, {"tokenizer.ggml.merges", ints.bytes()}}, "merge 0 is not a string"},
      // The tokens are checked first.
      {{u32("tokenizer.ggml.tokens", 3)}, "tokenizer.ggml.tokens is not an array"},
      // An empty array holds no element of the wrong kind.
      {{{"tokenizer.ggml.tokens", emptyInts.bytes()}, {"tokenizer.ggml.merges", emptyInts.bytes()}}, ""},
  };
  for (const auto& c : cases) {
    auto tokenizer = build(c.entries);
    if (c.error.empty()) {
      EXPECT_TRUE(tokenizer.ok()) << tokenizer.error().text;
    } else {
      ASSERT_FALSE(tokenizer.ok()) << c.error;
      EXPECT_EQ(tokenizer.error().text, c.error);
      EXPECT_EQ(tokenizer.error().printed(), "config error: " + c.error);
    }
  }
}

TEST_F(TokenizerTest, FindsTheTemplateIdsOrFallsBack) {
  struct Case {
    std::string name;
    std::vector<std::string> tokens;
    std::vector<Entry> more;
    Ids frame;  // bos, assistant, newline, eos
  };
  const Case cases[] = {
      {"empty vocabulary", {}, {}, {151644, 77091, 198, 151645}},
      {"neither word", {"x", "y"}, {}, {151644, 77091, 198, 151645}},
      {"both forms of each", {"\n", "\u010a", "\u0120assistant", "assistant"}, {}, {151644, 3, 1, 151645}},
      {"the second forms", {"\n", "x", "\u0120assistant"}, {}, {151644, 2, 0, 151645}},
      {"ids from the file",
       {"a"},
       {u32("tokenizer.ggml.bos_token_id", 7), u32("tokenizer.ggml.eos_token_id", 8)},
       {7, 77091, 198, 8}},
      // The later of two equal strings has the id.
      {"repeated strings", {"assistant", "\u010a", "assistant", "\u010a"}, {}, {151644, 2, 3, 151645}},
  };
  for (const auto& c : cases) {
    auto tokenizer = built(c.tokens, {}, c.more);
    Ids want = {c.frame[0], c.frame[1], c.frame[2], c.frame[3], c.frame[2], c.frame[0], c.frame[1], c.frame[2]};
    EXPECT_EQ(qttsBpeTokenize(tokenizer, ""), want) << c.name;
  }
}

TEST_F(TokenizerTest, MapsEveryByteToOneCharacter) {
  auto table = qttsByteToChar();
  EXPECT_EQ(table[' '], U'\u0120');
  EXPECT_EQ(table['\n'], U'\u010a');
  EXPECT_EQ(table[0], U'\u0100');
  EXPECT_EQ(table[127], U'\u0121');
  EXPECT_EQ(table[173], U'\u0143');
  EXPECT_EQ(table['A'], U'A');
  EXPECT_EQ(table[0xe9], U'\u00e9');
  std::vector<char32_t> sorted(table.begin(), table.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST_F(TokenizerTest, EncodesWordsByMergePriority) {
  // ids:                       0    1    2    3         4     5     6      7     8         9
  std::vector<std::string> vocab = {"a", "b", "c", "\u0120", "ab", "bc", "abc", "aa", "\u0120b", "aaaa"};
  struct Case {
    std::string name;
    std::vector<std::string> merges;
    std::string text;
    Ids ids;
  };
  const Case cases[] = {
      {"no merges", {}, "abc", {0, 1, 2}},
      {"two spaces give a word of one space", {"\u0120 b"}, "a  b", {0, 3, 8}},
      {"the smaller priority first", {"b c", "a b", "ab c"}, "abc", {0, 5}},
      {"then the merged pair", {"a b", "b c", "ab c"}, "abc", {6}},
      // The same pair at 0 and 3: the later position, after "b c", wins.
      {"a repeated pair", {"a b", "b c", "x y", "a b"}, "abc", {0, 5}},
      {"a repeated pair still merges", {"a b", "x y", "a b"}, "abc", {4, 2}},
      // "a a" merges left to right without overlap, then the pairs of pairs.
      {"every occurrence, no overlap", {"a a", "aa aa"}, "aaaaa", {9, 0}},
      // "cc" is merged but not in the vocabulary: its characters.
      {"merged symbol missing from the vocabulary", {"c c", "a b"}, "abcc", {4, 2, 2}},
      {"characters outside the vocabulary dropped", {}, "a\xc3\xa9z\x01" "b", {0, 1}},
      {"entries without a space are skipped", {"ab", "b c"}, "abc", {0, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textIds(built(vocab, c.merges), c.text), c.ids) << c.name;
  }
}

TEST_F(TokenizerTest, SplitsAMergeAtItsFirstSpace) {
  // "a b c" is the pair ("a", "b c"); "b c" itself can never be a symbol
  // of a word, so the pair never applies, while "a bc" does.
  auto tokenizer = built({"a", "b", "c", "bc", "abc"}, {"a b c", "b c", "a bc"});
  EXPECT_EQ(tokenizer.mergePriority.at("a b c"), 0u);
  EXPECT_EQ(textIds(tokenizer, "abc"), (Ids{4}));
}

TEST_F(TokenizerTest, KeepsPunctuationAndDigitsInTheWord) {
  std::vector<std::string> vocab = {"Hello,", "\u0120world!", "Ġ"};
  std::vector<std::string> merges;
  // Merge every prefix of each word so that a whole word ends as one symbol.
  for (std::string word : {std::string("Hello,"), std::string("\u0120world!")}) {
    std::vector<std::string> chars;
    for (size_t i = 0; i < word.size();) {
      size_t n = static_cast<unsigned char>(word[i]) < 0x80 ? 1 : 2;
      chars.push_back(word.substr(i, n));
      i += n;
    }
    std::string prefix = chars[0];
    for (size_t i = 1; i < chars.size(); ++i) {
      merges.push_back(prefix + " " + chars[i]);
      prefix += chars[i];
    }
  }
  EXPECT_EQ(textIds(built(vocab, merges), "Hello, world!"), (Ids{0, 1}));
}

}  // namespace
}  // namespace qtts
