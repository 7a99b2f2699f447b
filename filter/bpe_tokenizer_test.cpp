/*
 * Checks the tokenizer through its public face: load, encode, the special ids and the byte
 * mapping. Apart from the mapping's own test, each test walks a table of cases, writes each case's
 * tokenizer.json into a temporary directory, loads it and compares ids or messages. The fixture
 * turns text or a JSON value into a loaded tokenizer. The word test spells its vocabulary with the
 * tokenizer's own byte mapping, so it relies on that mapping, which is checked separately against
 * literal characters.
 */
#include "filter/bpe_tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/json.h"
#include "base/test_support.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

class BPETokenizerTest : public ::testing::Test {
 protected:
  // Returns the raw result, so a case can look at a refusal. The unnamed ofstream is destroyed at
  // the end of its statement, which flushes and closes the file before load opens it; a named
  // stream could leave the text in its buffer.
  Result<BPETokenizer> loadText(const std::string& text) {
    fs::path path = dir_.path() / ("tokenizer" + std::to_string(files_++) + ".json");
    std::ofstream(path, std::ios::binary) << text;
    return BPETokenizer::load(path);
  }
  // For files that have to load. Text that a JSON value cannot express, such as a truncated
  // document, goes through loadText instead.
  BPETokenizer load(const json& file) {
    auto tokenizer = loadText(file.dump());
    EXPECT_TRUE(tokenizer) << tokenizer.error();
    return std::move(tokenizer).value();
  }

  testing::ScopedTempHome dir_;
  // Numbers the files, so no case in a test overwrites or rereads the file of an earlier one.
  int files_ = 0;
};

std::string mapped(std::string_view word) {
  std::string out;
  for (unsigned char byte : word) out += BPETokenizer::byteCharacter(byte);
  return out;
}

TEST(BPETokenizerBytes, PrintableBytesStandForThemselvesTheOthersFollowU0100) {
  // Bytes that are not printable are numbered in byte order and added to U+0100. Bytes 0 to 32
  // take the numbers 0 to 32, so a space is 0x100 + 0x20 = U+0120.
  EXPECT_EQ(BPETokenizer::byteCharacter(' '), "\u0120");
  EXPECT_EQ(BPETokenizer::byteCharacter('\n'), "\u010A");
  EXPECT_EQ(BPETokenizer::byteCharacter(0), "\u0100");
  // 127 comes next with number 33, U+0121. The run from 127 to 160 uses 33 to 66, which leaves 67,
  // or 0x43, for the lone byte 173.
  EXPECT_EQ(BPETokenizer::byteCharacter(127), "\u0121");
  EXPECT_EQ(BPETokenizer::byteCharacter(173), "\u0143");
  EXPECT_EQ(BPETokenizer::byteCharacter('a'), "a");
  EXPECT_EQ(BPETokenizer::byteCharacter(0xE9), "\u00E9");
  // Two bytes sharing a character would make different texts look up the same piece. The set holds
  // views, so the returned text has to outlive each call.
  std::set<std::string_view> distinct;
  for (int byte = 0; byte < 256; ++byte) distinct.insert(BPETokenizer::byteCharacter(static_cast<unsigned char>(byte)));
  EXPECT_EQ(distinct.size(), 256u);
}

// Each expected word, as a whole vocabulary entry, is one id: a word cut
// anywhere else falls apart into pieces the vocabulary lacks, which vanish.
TEST_F(BPETokenizerTest, WordsStartAtEachRunOfSpacesByCharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"one space", "ab cd", {"ab", " cd"}},
      {"a run of spaces stays whole before the next word", "ab   cd ef", {"ab", "   cd", " ef"}},
      {"leading spaces stay with the first word", "  ab cd", {"  ab", " cd"}},
      {"trailing spaces are a word", "ab  ", {"ab", "  "}},
      {"spaces only", "   ", {"   "}},
      {"tab and line break stay inside words", "a\tb c\nd", {"a\tb", " c\nd"}},
      {"a space carrying a combining mark is no separator", "a \u0301b c", {"a \u0301b", " c"}},
      {"added-token texts are plain text", "<pad> <unk>", {"<pad>", " <unk>"}},
  };
  for (const Case& c : cases) {
    json vocab = json::object();
    std::vector<int32_t> expected;
    for (size_t i = 0; i < c.words.size(); ++i) {
      vocab[mapped(c.words[i])] = 100 + i;
      expected.push_back(static_cast<int32_t>(100 + i));
    }
    // Without merges, a word of several bytes gets a single id only by being found whole. As
    // "<unk>" is 2 here, a word cut in the wrong place shows up as 2s in the result. The text
    // "<pad>" has to give its vocabulary id 100, not the added token's 1.
    json file = {{"model", {{"vocab", vocab}, {"merges", json::array()}}},
                 {"added_tokens", {{{"content", "<pad>"}, {"id", 1}}, {{"content", "<unk>"}, {"id", 2}}}}};
    EXPECT_EQ(load(file).encode(c.text), expected) << c.name;
  }
}

TEST_F(BPETokenizerTest, MergesByRank) {
  // "abcc" is not an entry, and must not become one: a word found whole skips the merges, as "abc"
  // → 6 shows, and would hide their order.
  const json vocab = {{"a", 1},        {"b", 2},      {"c", 3},      {"ab", 4},     {"bc", 5},
                      {"abc", 6},      {"bab", 7},    {"\u00C3", 8}, {"\u00A9", 9}, {"\u00C3\u00A9", 10},
                      {"\u0120a", 11}, {"\u0120", 12}};
  struct Case {
    const char* name;
    json merges;
    std::string text;
    std::vector<int32_t> ids;
  };
  const Case cases[] = {
      {"no merges: one piece per byte", json::array(), "cab", {3, 1, 2}},
      {"a vocabulary entry is used whole", {"b c"}, "abc", {6}},
      {"abab with one merge pairs from the left", {"a b"}, "abab", {4, 4}},
      {"the lower rank merges first", {"b c", "a b"}, "abcc", {1, 5, 3}},
      {"a merge listed twice ranks by its later place", {"a b", "b c", "a b"}, "abcc", {1, 5, 3}},
      {"pairs and texts alike; malformed entries are skipped",
       {"x", 7, json::array({"a"}), " ", "b c", json::array({"a", "b"})},
       "abcc",
       {1, 5, 3}},
      {"leading spaces of a merge text are skipped", {"  a b"}, "abcc", {4, 3, 3}},
      {"a merge text's right part keeps the spaces after the first", {"a  b", "a b c", "b c"}, "abcc", {1, 5, 3}},
      {"an accented letter starts as its two bytes", json::array(), "\u00E9\u00E9", {8, 9, 8, 9}},
      {"and merges like any pair", {"\u00C3 \u00A9"}, "\u00E9x", {10}},
      {"a space byte is a symbol of its own", {"\u0120 a"}, "b aa", {2, 11, 1}},
  };
  for (const Case& c : cases) {
    BPETokenizer tokenizer = load({{"model", {{"vocab", vocab}, {"merges", c.merges}}}});
    EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.name;
  }
}

TEST_F(BPETokenizerTest, SpecialTokensComeFromTheAddedTokensOnly) {
  struct Case {
    const char* name;
    json file;
    int32_t pad;
    std::optional<int32_t> unk;
    std::vector<int32_t> idsOfAbZ;  // "a" is in every vocabulary, "b" and "z" in none
  };
  // The vocabulary's own "<pad>" 6 and "<unk>" 7 are decoys: no case may report them as special
  // ids.
  const json model = {{"vocab", {{"a", 5}, {"<pad>", 6}, {"<unk>", 7}}}};
  // There are no merges, so "abz" is three separate lookups, and with "<unk>" as 9 it gives 5 9 9.
  // One value of a wrong type empties the whole vocabulary, so in that case even "a" becomes the
  // unknown id 8.
  const Case cases[] = {
      {"no added tokens: pad 0, unknown pieces dropped", {{"model", model}}, 0, std::nullopt, {5}},
      {"pad and unk",
       {{"model", model}, {"added_tokens", {{{"content", "<pad>"}, {"id", 3}}, {{"content", "<unk>"}, {"id", 9}}}}},
       3,
       9,
       {5, 9, 9}},
      {"a later entry overrides",
       {{"model", model}, {"added_tokens", {{{"content", "<unk>"}, {"id", 1}}, {{"content", "<unk>"}, {"id", 2}}}}},
       0,
       2,
       {5, 2, 2}},
      {"entries without a text content or an integer id are skipped",
       {{"model", model},
        {"added_tokens",
         {{{"content", "<pad>"}, {"id", "3"}}, {{"content", 4}, {"id", 4}}, {{"content", "<unk>"}, {"id", 8}}}}},
       0,
       8,
       {5, 8, 8}},
      {"one entry that is not an object voids them all",
       {{"model", model}, {"added_tokens", {{{"content", "<unk>"}, {"id", 8}}, "<pad>"}}},
       0,
       std::nullopt,
       {5}},
      {"added tokens that are not a list",
       {{"model", model}, {"added_tokens", {{"content", "<unk>"}, {"id", 8}}}},
       0,
       std::nullopt,
       {5}},
      {"a vocabulary with a value that is no integer is empty",
       {{"model", {{"vocab", {{"a", 5}, {"b", 1.5}}}}}, {"added_tokens", {{{"content", "<unk>"}, {"id", 8}}}}},
       0,
       8,
       {8, 8, 8}},
      {"vocabulary and merges of other types are empty",
       {{"model", {{"vocab", json::array()}, {"merges", "a b"}}}},
       0,
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    BPETokenizer tokenizer = load(c.file);
    EXPECT_EQ(tokenizer.padID(), c.pad) << c.name;
    EXPECT_EQ(tokenizer.unkID(), c.unk) << c.name;
    EXPECT_EQ(tokenizer.encode("abz"), c.idsOfAbZ) << c.name;
  }
}

TEST_F(BPETokenizerTest, FilesItCannotUse) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the start of the message, or "" when the file loads
  };
  // 2147483648 is 2^31, one past the largest int32_t. 18446744073709551615 is 2^64 - 1, which fits
  // only an unsigned 64-bit integer; converted to int64_t it would be -1 and pass a range check.
  const Case cases[] = {
      {"an array at the top level reads as an empty object", "[1, 2]", "invalid tokenizer.json: missing .model"},
      {"no model", R"({"added_tokens": []})", "invalid tokenizer.json: missing .model"},
      {"a model that is not an object", R"({"model": ["BPE"]})", "invalid tokenizer.json: missing .model"},
      {"an empty model", R"({"model": {}})", ""},
      {"not JSON", R"({"model": )", "not JSON"},
      {"a top-level number", "42", "not JSON"},
      {"a vocabulary id past the signed 32-bit range", R"({"model": {"vocab": {"a": 2147483648}}})",
       "invalid tokenizer.json: vocabulary entry \"a\" has id 2147483648, outside the signed 32-bit range"},
      {"a negative one past it", R"({"model": {"vocab": {"a": -2147483649}}})",
       "invalid tokenizer.json: vocabulary entry \"a\" has id -2147483649"},
      {"the range's ends are ids", R"({"model": {"vocab": {"a": 2147483647, "b": -2147483648}}})", ""},
      {"an added token's id past the range",
       R"({"model": {}, "added_tokens": [{"content": "<pad>", "id": 18446744073709551615}]})",
       "invalid tokenizer.json: added token \"<pad>\" has id 18446744073709551615"},
  };
  for (const Case& c : cases) {
    auto tokenizer = loadText(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(tokenizer) << c.name << ": " << tokenizer.error();
      continue;
    }
    ASSERT_FALSE(tokenizer) << c.name;
    // The reader's message has other text before these words, so they are searched for anywhere;
    // the tokenizer's own refusals are compared from their start.
    if (c.error == "not JSON")
      EXPECT_NE(tokenizer.error().find(" is not JSON"), std::string::npos) << c.name << ": " << tokenizer.error();
    else
      EXPECT_TRUE(tokenizer.error().starts_with(c.error)) << c.name << ": " << tokenizer.error();
  }
  auto missing = BPETokenizer::load(dir_.path() / "absent.json");
  ASSERT_FALSE(missing);
  // Only the file's name is required, which leaves the rest of the reader's wording free.
  EXPECT_NE(missing.error().find("absent.json"), std::string::npos);
}

}  // namespace
}  // namespace vexa
