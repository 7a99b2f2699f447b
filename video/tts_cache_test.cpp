/*
 * Checks the key functions on their own, then store and contains against a real temporary folder.
 * CountingProvider supplies the audio and counts its calls, which is how the tests tell a hit from
 * a synthesis. LogCapture shows which failures leave an error in the log: a failed write does, a
 * missing clip does not.
 */
#include "video/tts_cache.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/file_util.h"
#include "base/log_capture.h"
#include "video/testing/counting_provider.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

using testing::CountingProvider;

class TTSCacheTest : public ::testing::Test {
 protected:
  // The error code keeps a failed removal from throwing out of the destructor.
  ~TTSCacheTest() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  // GoogleTest builds a new fixture object for each test, so every test starts with a folder of
  // its own and no clips.
  fs::path base = *base::makeTempDir("vexa-tts-cache-");
};

TEST(TTSCacheKey, KeyTextsAndTheirDigests) {
  struct Case {
    const char* name;
    std::string voice;
    std::optional<json> settings;
    std::string text;
    std::string keyText;
  } cases[] = {
      {"no settings", "brian", std::nullopt, "Hi", "v=brian|t=Hi"},
      {"keys sorted", "brian", json::parse(R"({"b":1,"a":{"z":true,"y":"x"}})"), "Hi",
       R"(v=brian|s={"a":{"y":"x","z":true},"b":1}|t=Hi)"},
      {"empty settings still count", "brian", json::object(), "Hi", "v=brian|s={}|t=Hi"},
      {"taken as passed", " Brian", std::nullopt, "Hi ", "v= Brian|t=Hi "},
  };
  for (const auto& c : cases) {
    // The text is compared before its digest, so a failure shows which of the two steps went
    // wrong.
    EXPECT_EQ(TTSCache::keyText(c.voice, c.settings, c.text), c.keyText) << c.name;
    std::string key = TTSCache::key(c.voice, c.settings, c.text);
    EXPECT_EQ(key, base::sha1Hex(c.keyText)) << c.name;
    EXPECT_EQ(key.size(), 40u) << c.name;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << c.name;
  }
  // A fixed digest guards the names of clips already on disk: it fails on a change of format even
  // if the table above is changed to match.
  EXPECT_EQ(TTSCache::key("brian", std::nullopt, "Hi"), "5b641ed3da3b85c2b4329bbc83ec74a4365596ef");
  // The order of keys in the parsed settings has no effect, since they are written sorted.
  EXPECT_EQ(TTSCache::key("brian", json::parse(R"({"b":1,"a":2})"), "Hi"),
            TTSCache::key("brian", json::parse(R"({"a":2,"b":1})"), "Hi"));
  // Empty settings add "s={}|" to the key text, so they name a different clip from no settings at
  // all.
  EXPECT_NE(TTSCache::key("brian", json::object(), "Hi"), TTSCache::key("brian", std::nullopt, "Hi"));
  EXPECT_NE(TTSCache::key("brian", std::nullopt, "Hi"), TTSCache::key("brian", std::nullopt, "Hi "));
  // A value that cannot be written leaves the settings out, as if none were given.
  EXPECT_EQ(TTSCache::keyText("brian", json(std::string("\xff")), "Hi"), "v=brian|t=Hi");
}

TEST_F(TTSCacheTest, AClipIsSynthesisedOnceAndWrittenAsItCame) {
  // The length is passed because the audio holds a zero byte; without it the string would end
  // after "ID3".
  CountingProvider provider(std::string("ID3\0fake audio", 14));
  EXPECT_FALSE(TTSCache::contains(base, "brian", std::nullopt, "Hi"));
  auto first = TTSCache::store(base, "brian", json::object(), "Hi", &provider);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, base / "tts" / (TTSCache::key("brian", json::object(), "Hi") + ".mp3"));
  EXPECT_EQ(*first, TTSCache::fileURL(base, TTSCache::key("brian", json::object(), "Hi")));
  EXPECT_EQ(*base::readFile(*first), std::string("ID3\0fake audio", 14));
  // The second call finds the file and returns the same path, so the count below stays at one.
  EXPECT_EQ(TTSCache::store(base, "brian", json::object(), "Hi", &provider), first);
  EXPECT_EQ(provider.calls, 1);
  EXPECT_EQ(provider.lastVoice, "brian");
  EXPECT_TRUE(TTSCache::contains(base, "brian", json::object(), "Hi"));
  // The same voice and text without settings is still a miss.
  EXPECT_FALSE(TTSCache::contains(base, "brian", std::nullopt, "Hi"));
  // A hit needs no provider.
  EXPECT_EQ(TTSCache::store(base, "brian", json::object(), "Hi", nullptr), first);
  // Only the clip is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "tts"), fs::directory_iterator()), 1);
}

// A folder is made at the clip's own path. The existence check does not ask what kind of entry it
// finds, so store returns that path without calling the provider.
TEST_F(TTSCacheTest, AnythingAtThePathCountsAsCached) {
  auto path = TTSCache::cacheFile(base, "brian", std::nullopt, "Hi").path;
  fs::create_directories(path);
  EXPECT_TRUE(TTSCache::contains(base, "brian", std::nullopt, "Hi"));
  CountingProvider provider(std::string("audio"));
  EXPECT_EQ(TTSCache::store(base, "brian", std::nullopt, "Hi", &provider), path);
  EXPECT_EQ(provider.calls, 0);
}

TEST_F(TTSCacheTest, NoClipToBeHadYieldsNothingAndWritesNothing) {
  testing::LogCapture log;
  // One provider yields no audio, the other yields audio of zero length; store treats both as no
  // clip.
  CountingProvider silent(std::nullopt);
  CountingProvider empty{std::string()};
  EXPECT_EQ(TTSCache::store(base, "brian", std::nullopt, "Hi", nullptr), std::nullopt);
  EXPECT_EQ(TTSCache::store(base, "brian", std::nullopt, "Hi", &silent), std::nullopt);
  EXPECT_EQ(TTSCache::store(base, "brian", std::nullopt, "Hi", &empty), std::nullopt);
  // Each provider was really asked, so the empty results did not come from an earlier return.
  EXPECT_EQ(silent.calls, 1);
  EXPECT_EQ(empty.calls, 1);
  EXPECT_FALSE(TTSCache::contains(base, "brian", std::nullopt, "Hi"));
  // store makes the "tts" folder before it needs a provider, so the folder exists here although
  // nothing was written.
  EXPECT_TRUE(fs::is_empty(base / "tts"));
  EXPECT_EQ(log.text().find("tts-cache"), std::string::npos) << log.text();
}

// "plain" is a file, so no folder can be made beneath it. store ignores that error, synthesises
// the audio and fails only at the write, which is why one provider call is expected along with the
// logged error.
TEST_F(TTSCacheTest, AnUnwritableBaseFolderLogsTheFailedWrite) {
  testing::LogCapture log;
  ASSERT_TRUE(base::writeFileAtomically(base / "plain", "a file, not a folder").ok());
  fs::path under = base / "plain" / "segment";
  CountingProvider provider(std::string("audio"));
  EXPECT_EQ(TTSCache::store(under, "brian", std::nullopt, "Hi", &provider), std::nullopt);
  EXPECT_EQ(provider.calls, 1);
  std::string key = TTSCache::key("brian", std::nullopt, "Hi");
  // The log line names the clip by its key; the reason after the colon is left unchecked.
  EXPECT_TRUE(log.contains("[ERROR][tts-cache] write failed for " + key + ": ")) << log.text();
  EXPECT_FALSE(TTSCache::contains(under, "brian", std::nullopt, "Hi"));
}

}  // namespace
}  // namespace vexa
