#include "speech/tts_manager.h"

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/paths.h"
#include "speech/quarn_tts.h"
#include "speech/speech_test_support.h"
#include "speech/testing/qtts_stub.h"

namespace vexa {
namespace {

class TTSManagerTest : public testing::StandInTest {
 protected:
  void SetUp() override { testing::resetQttsStub(); }

  // This order is neither the fallback order nor the sorted order of providerIds, so insertion
  // order alone cannot make a test pass.
  std::unique_ptr<TTSManager> manager() {
    return std::make_unique<TTSManager>(std::vector<std::shared_ptr<TTSProvider>>{
        std::make_shared<QuarnTTS>(testing::qttsStubEngine(), limits, output), provider<ElevenLabsTTS>(""),
        provider<OpenAITTS>(""), provider<GeminiTTS>(""), provider<DeepgramTTS>("")});
  }
  // One byte in each file is enough for quarn to count as configured, as the rows with models
  // below show.
  void installModels() {
    auto dir = QuarnTTS::modelDirectory();
    std::filesystem::create_directories(dir);
    for (const char* file : {"qwen3-tts-0.6b.gguf", "qwen3-tts-tokenizer-f16.gguf"})
      ASSERT_TRUE(base::writeFileAtomically(dir / file, "x"));
  }
  void writeConfig(const std::string& text) {
    std::filesystem::create_directories(base::homeDir() / ".vexa");
    ASSERT_TRUE(base::writeFileAtomically(base::homeDir() / ".vexa/config.json", text));
  }

  testing::ScopedTempHome home;
};

TEST_F(TTSManagerTest, LoadConfigResolvesTheChosenProviderElseTheFirstThatWorks) {
  // The rows trace two steps, active id and then fallback. With the number 5 as tts_provider the
  // id stays elevenlabs, which has no key; openai has none either, so gemini is taken before
  // deepgram. In the row with empty and non-text keys gemini is active, but no key is usable and
  // nothing is resolved.
  struct Case {
    const char* name;
    std::optional<std::string> config;
    bool models;
    std::string active;
    std::string resolved;  // empty: none
    // Empty where loadConfig returns early and so writes no line.
    std::optional<std::string> logLine;
  } cases[] = {
      {"no file, no models", std::nullopt, false, "elevenlabs", "", std::nullopt},
      {"no file, models", std::nullopt, true, "elevenlabs", "quarn", std::nullopt},
      {"quarn chosen without models", R"({"tts_provider":"quarn","openai_api_key":"k"})", false, "quarn", "openai",
       "Loaded config. Active provider: quarn, configured: true"},
      {"an id with capitals", R"({"tts_provider":"OpenAI","openai_api_key":"k"})", false, "elevenlabs", "openai",
       "Loaded config. Active provider: elevenlabs, configured: true"},
      {"a number", R"({"tts_provider":5,"deepgram_api_key":"k","gemini_api_key":"g"})", false, "elevenlabs",
       "gemini", "Loaded config. Active provider: elevenlabs, configured: true"},
      {"empty and non-text keys", R"({"elevenlabs_api_key":"","openai_api_key":7,"tts_provider":"gemini"})", false,
       "gemini", "", "Loaded config. Active provider: gemini, configured: false"},
      {"not an object", "[1,2]", true, "elevenlabs", "quarn", std::nullopt},
      {"not JSON", "token=1", false, "elevenlabs", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each row keeps one row's files from the next; it must exist before
    // writeConfig and installModels look up their paths.
    testing::ScopedTempHome caseHome;
    if (c.config) writeConfig(*c.config);
    if (c.models) installModels();
    testing::LogCapture log;
    auto tts = manager();
    tts->loadConfig();
    EXPECT_EQ(tts->activeProviderId(), c.active);
    auto resolved = tts->resolvedProvider();
    EXPECT_EQ(resolved ? resolved->providerId() : "", c.resolved);
    EXPECT_EQ(tts->hasProvider(), !c.resolved.empty());
    EXPECT_EQ(tts->isLocal(), c.resolved == "quarn");
    if (c.logLine)
      EXPECT_TRUE(log.contains("[tts-manager] " + *c.logLine + "\n")) << log.text();
    else
      EXPECT_FALSE(log.contains("Loaded config")) << log.text();
    if (c.resolved.empty()) {
      EXPECT_EQ(tts->speak("hello", std::nullopt), TTSManager::noVoiceMessage());
      EXPECT_EQ(tts->defaultVoice(), "brian");
      EXPECT_TRUE(tts->voiceNames().empty());
    }
  }
}

TEST_F(TTSManagerTest, ConfigureSetActiveAndTheirLogLines) {
  testing::LogCapture log;
  auto tts = manager();
  EXPECT_EQ(tts->providerIds(), (std::vector<std::string>{"deepgram", "elevenlabs", "gemini", "openai", "quarn"}));
  // An unknown id changes nothing in either call, even with makeActive true.
  tts->configure("mystery", "k", true);
  tts->setActiveProvider("mystery");
  EXPECT_EQ(tts->activeProviderId(), "elevenlabs");
  EXPECT_TRUE(log.contains("[ERROR][tts-manager] Unknown provider: mystery\n"));

  tts->configure("openai", "k1", true);
  // The second call replaces the key, and false leaves openai active rather than switching it off,
  // so the request below must carry k2.
  tts->configure("openai", "k2", false);
  EXPECT_EQ(tts->activeProviderId(), "openai");
  EXPECT_TRUE(log.contains("[tts] OpenAI TTS configured\n"));
  EXPECT_TRUE(log.contains("[tts-manager] Configured openai, active=true\n"));
  EXPECT_TRUE(log.contains("[tts-manager] Configured openai, active=false\n"));
  EXPECT_EQ(tts->voiceNames(), (std::vector<std::string>{"coral", "sage", "alloy", "nova", "echo"}));
  EXPECT_EQ(tts->speak("hello", "NOVA"), std::nullopt);
  ASSERT_EQ(standIn.requests().size(), 1u);
  EXPECT_EQ(standIn.requests()[0].headers.at("authorization"), "Bearer k2");

  // quarn is accepted as active though it has no models; resolution then falls through to openai,
  // the only one given a key.
  tts->setActiveProvider("quarn");
  EXPECT_TRUE(log.contains("[tts-manager] Active TTS provider set to: quarn\n"));
  EXPECT_EQ(tts->resolvedProvider()->providerId(), "openai") << "quarn has no models";
  EXPECT_EQ(tts->provider("quarn")->providerId(), "quarn");
  EXPECT_EQ(tts->provider("Quarn"), nullptr);
}

TEST_F(TTSManagerTest, PrefetchWithoutAProviderReportsEveryItemFailedAtOnce) {
  auto tts = manager();
  std::vector<PrefetchCounts> calls;
  // The vector needs no lock, as without a provider the callback runs on this thread before
  // prefetchAsync returns. An empty list still gets its one call, with {0, 0}.
  tts->prefetchAsync({}, [&](PrefetchCounts counts) { calls.push_back(counts); });
  tts->prefetchAsync({{"a", "b"}, {"c", "d"}}, [&](PrefetchCounts counts) { calls.push_back(counts); });
  EXPECT_EQ(calls, (std::vector<PrefetchCounts>{{0, 0}, {0, 2}}));
  EXPECT_EQ(tts->prefetch({{"a", "b"}}), (PrefetchCounts{0, 1}));
}

}  // namespace
}  // namespace vexa
