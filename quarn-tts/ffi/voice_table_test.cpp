/*
 * Checks the voice table purely through its C interface: chosen rows, rules that hold across the
 * table, refused lookups, and the sharing of the returned strings between threads. The tests keep
 * their own count of 26, so a change in the table's size has to be made here too.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "quarn-tts/qtts.h"

namespace {

std::string lowered(std::string text) {
  // The cast matters because tolower is undefined for negative char values other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(VoiceTableTest, RowsAreThoseOfTheTable) {
  ASSERT_EQ(qtts_voice_count(), 26);
  struct Case {
    uint32_t index;
    std::string id, name, lang, gender;
    uint64_t seed;
  };
  // Covers the first and last rows and some between, including two voices named Anna that differ
  // in language.
  const Case cases[] = {
      {0, "en-james", "James", "en", "male", 123},    {1, "en-sophie", "Sophie", "en", "female", 777},
      {10, "de-anna", "Anna", "de", "female", 88},    {19, "ru-misha", "Misha", "ru", "child", 123},
      {20, "ru-dima", "Dima", "ru", "child", 2024},   {21, "ru-anna", "Anna", "ru", "female", 42},
      {25, "zh-yue", "Yue", "zh", "female", 2024},
  };
  for (const Case& c : cases) {
    QttsVoiceInfo v{};
    ASSERT_EQ(qtts_voice_get(c.index, &v), 0) << c.index;
    // One side is a std::string, so this compares text rather than pointers.
    EXPECT_EQ(v.id, c.id);
    EXPECT_EQ(v.name, c.name);
    EXPECT_EQ(v.lang, c.lang);
    EXPECT_EQ(v.gender, c.gender);
    EXPECT_EQ(v.seed, c.seed);
  }
}

// Ids unique and made of the language and the lower-case name; seeds
// repeat only across languages; the only child voices are Russian.
TEST(VoiceTableTest, TheTableKeepsItsInvariants) {
  std::set<std::string> ids, languageSeeds;
  const std::set<std::string> languages = {"en", "es", "fr", "de", "zh", "ja", "ko", "ru"};
  for (uint32_t i = 0; i < 26; ++i) {
    QttsVoiceInfo v{};
    ASSERT_EQ(qtts_voice_get(i, &v), 0);
    EXPECT_TRUE(ids.insert(v.id).second) << v.id;
    EXPECT_EQ(v.id, std::string(v.lang) + "-" + lowered(v.name));
    EXPECT_TRUE(languages.count(v.lang)) << v.lang;
    // The key joins language and seed, such as en123, so a repeated seed fails only within one
    // language.
    EXPECT_TRUE(languageSeeds.insert(std::string(v.lang) + std::to_string(v.seed)).second) << v.id;
    if (std::string(v.gender) == "child") {
      EXPECT_EQ(std::string(v.lang), "ru");
    }
  }
}

TEST(VoiceTableTest, ABadIndexOrNoRecordLeavesTheRecordAlone) {
  const QttsVoiceInfo untouched{"x", "y", "z", "w", 5};
  // 26 is the first index past the end, and UINT32_MAX would show up as -1 if the index were
  // treated as signed.
  for (uint32_t index : {26u, 1000u, UINT32_MAX}) {
    QttsVoiceInfo v = untouched;
    EXPECT_EQ(qtts_voice_get(index, &v), -1);
    // Both sides are C pointers, so this checks that the field was not reassigned.
    EXPECT_EQ(v.id, untouched.id);
    EXPECT_EQ(v.seed, 5u);
  }
  EXPECT_EQ(qtts_voice_get(0, nullptr), -1);
}

// The strings are made once, by whichever first lookup comes first, and
// every later lookup hands out the same pointers.
TEST(VoiceTableTest, ConcurrentFirstLookupsShareOneSetOfStrings) {
  std::vector<std::future<std::vector<const char*>>> lookups;
  for (int t = 0; t < 8; ++t)
    lookups.push_back(std::async(std::launch::async, [] {
      // Gathers four pointers per voice in index order, giving 104 in all.
      std::vector<const char*> seen;
      for (uint32_t i = 0; i < 26; ++i) {
        QttsVoiceInfo v{};
        EXPECT_EQ(qtts_voice_get(i, &v), 0);
        seen.insert(seen.end(), {v.id, v.name, v.lang, v.gender});
      }
      return seen;
    }));
  const auto first = lookups[0].get();
  // Compares the pointers themselves; equal text in separate copies would fail.
  for (size_t t = 1; t < lookups.size(); ++t) EXPECT_EQ(lookups[t].get(), first);
  QttsVoiceInfo again{};
  ASSERT_EQ(qtts_voice_get(25, &again), 0);
  // Voice 25 starts at element 100, and its id comes first of the four.
  EXPECT_EQ(again.id, first[25 * 4]);
}

}  // namespace
