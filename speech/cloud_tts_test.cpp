#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "base/log_capture.h"
#include "base/url.h"
#include "speech/speech_test_support.h"
#include "speech/testing/test_clips.h"
#include "speech/tts_service_hosts.h"

namespace vexa {
namespace {

using testing::StandInTest;
using testing::TtsStandIn;

class CloudTTSTest : public StandInTest {
 protected:
  // An id that matches none of the first three gives Deepgram, so a misspelt id does not fail
  // here.
  std::shared_ptr<CloudTTS> make(const std::string& id, const std::string& key = "test-key") {
    if (id == "elevenlabs") return provider<ElevenLabsTTS>(key);
    if (id == "openai") return provider<OpenAITTS>(key);
    if (id == "gemini") return provider<GeminiTTS>(key);
    return provider<DeepgramTTS>(key);
  }
};

const char* const kProviders[] = {"elevenlabs", "openai", "gemini", "deepgram"};

// json::array is needed around the lists: bare braces that hold only pairs starting with a string
// would turn into a JSON object.
json geminiBody(const std::string& text, const std::string& voiceName) {
  return {{"contents", json::array({{{"parts", json::array({{{"text", text}}})}}})},
          {"generationConfig",
           {{"responseModalities", json::array({"AUDIO"})},
            {"speechConfig", {{"voiceConfig", {{"prebuiltVoiceConfig", {{"voiceName", voiceName}}}}}}}}}};
}

TEST_F(CloudTTSTest, EachRequestCarriesTheServicesFieldsAndVoiceRules) {
  const std::string text = "Hello there / \"quoted\"";
  struct Case {
    const char* name;
    const char* provider;
    // Chooses speak or synthesize, because the two treat the voice's case differently. A row that
    // uses synthesize must name a voice, since the optional is dereferenced for that call.
    bool viaSpeak;
    std::optional<std::string> voice;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;
    json body;
  } cases[] = {
      {"elevenlabs default voice", "elevenlabs", true, std::nullopt, "/v1/text-to-speech/nPczCjzI2devNBz1zQrb", "",
       {{"xi-api-key", "test-key"}}, {{"text", text}, {"model_id", "eleven_multilingual_v2"}}},
      {"elevenlabs mapped name in capitals", "elevenlabs", true, "SARAH", "/v1/text-to-speech/EXAVITQu4vr4xnSDxMaL",
       "", {{"xi-api-key", "test-key"}}, {{"text", text}, {"model_id", "eleven_multilingual_v2"}}},
      {"elevenlabs unmapped voice kept by speak", "elevenlabs", true, "MyVoiceID", "/v1/text-to-speech/MyVoiceID", "",
       {{"xi-api-key", "test-key"}}, {{"text", text}, {"model_id", "eleven_multilingual_v2"}}},
      {"elevenlabs unmapped voice lowered by synthesize", "elevenlabs", false, "MyVoiceID",
       "/v1/text-to-speech/myvoiceid", "", {{"xi-api-key", "test-key"}},
       {{"text", text}, {"model_id", "eleven_multilingual_v2"}}},
      {"openai default voice", "openai", true, std::nullopt, "/v1/audio/speech", "",
       {{"authorization", "Bearer test-key"}},
       {{"model", "gpt-4o-mini-tts"}, {"input", text}, {"voice", "coral"}, {"response_format", "mp3"}}},
      {"openai voice lowered", "openai", true, "NOVA", "/v1/audio/speech", "", {{"authorization", "Bearer test-key"}},
       {{"model", "gpt-4o-mini-tts"}, {"input", text}, {"voice", "nova"}, {"response_format", "mp3"}}},
      {"gemini default voice", "gemini", true, std::nullopt,
       "/v1beta/models/gemini-2.5-flash-preview-tts:generateContent", "", {{"x-goog-api-key", "test-key"}},
       geminiBody(text, "Kore")},
      {"gemini voice lowered then capitalised", "gemini", false, "PUCK",
       "/v1beta/models/gemini-2.5-flash-preview-tts:generateContent", "", {{"x-goog-api-key", "test-key"}},
       geminiBody(text, "Puck")},
      {"deepgram default voice", "deepgram", true, std::nullopt, "/v1/speak", "model=aura-2-thalia-en&encoding=mp3",
       {{"authorization", "Token test-key"}}, {{"text", text}}},
      {"deepgram voice lowered", "deepgram", true, "Luna", "/v1/speak", "model=aura-2-luna-en&encoding=mp3",
       {{"authorization", "Token test-key"}}, {{"text", text}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TtsStandIn fresh;
    testing::ScopedEnvironmentVariable base("VEXA_TTS_BASE_URL", fresh.baseUrl());
    auto tts = make(c.provider);
    if (c.viaSpeak)
      EXPECT_EQ(tts->speak(text, c.voice), std::nullopt);
    else
      EXPECT_TRUE(tts->synthesize(text, *c.voice));
    auto requests = fresh.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    for (const auto& [name, value] : c.headers) EXPECT_EQ(r.headers.at(name), value) << name;
    // Compares presence as well as value: the key must travel in the service's own header and in
    // neither of the other two.
    for (const char* credential : {"authorization", "xi-api-key", "x-goog-api-key"})
      EXPECT_EQ(r.headers.count(credential), c.headers.count(credential)) << credential;
    // Compared as parsed JSON, so the order of the keys and the way the quotes are escaped do not
    // matter.
    EXPECT_EQ(json::parse(r.body), c.body);
  }
}

TEST_F(CloudTTSTest, AVoiceStaysInsideItsPathSegmentOrQueryValue) {
  // The voice is already in lower case, so lowering it changes nothing in the expected values. It
  // holds the characters that could end a path segment or start another query item.
  const std::string voice = "a/../b?x=1&model=evil#";
  EXPECT_EQ(provider<ElevenLabsTTS>()->speak("hi", voice), std::nullopt);
  EXPECT_TRUE(provider<DeepgramTTS>()->synthesize("hi", voice));
  auto requests = standIn.requests();
  ASSERT_EQ(requests.size(), 2u);
  // With its slashes escaped, ".." is plain text within one segment and cannot climb the path.
  EXPECT_EQ(requests[0].path, "/v1/text-to-speech/a%2F..%2Fb%3Fx%3D1%26model%3Devil%23");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[1].path, "/v1/speak");
  // Decoding must give back exactly two items. An unescaped "&model=evil" would show up as a
  // third.
  EXPECT_EQ(url::queryItems(requests[1].query),
            (std::vector<url::QueryItem>{{"model", "aura-2-" + voice + "-en"}, {"encoding", "mp3"}}));
}

TEST_F(CloudTTSTest, WithoutAKeySpeakAnswersAtOnceAndSendsNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"elevenlabs", "ElevenLabs API key not set. Configure a TTS provider in Settings"},
      {"openai", "OpenAI API key not set"},
      {"gemini", "Gemini API key not set"},
      {"deepgram", "Deepgram API key not set"},
  };
  for (const auto& [id, text] : cases) {
    auto tts = make(id, "");
    EXPECT_FALSE(tts->isConfigured()) << id;
    EXPECT_EQ(tts->speak("hello", std::nullopt), text);
  }
  EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(CloudTTSTest, ARefusedKeyFailsTheFetchAndLogsTheStatus) {
  const std::string refusal = R"({"error":"invalid key"})";
  standIn.setResponder([&](const TtsStandIn::Request&) {
    return TtsStandIn::Answer{.status = 401, .contentType = "application/json", .body = refusal};
  });
  // The refusal is 23 bytes long, so the expected ending is " (23 bytes)".
  const std::string bytes = " (" + std::to_string(refusal.size()) + " bytes)";
  // The ElevenLabs line ends in a line break right after 401, which proves that no byte count
  // follows. The other three set httpLineCountsBytes.
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"elevenlabs", "TTS fetch failed", "[ERROR][tts] ElevenLabs HTTP 401\n"},
      {"openai", "OpenAI TTS fetch failed", "[ERROR][tts] OpenAI HTTP 401" + bytes},
      {"gemini", "Gemini TTS fetch failed", "[ERROR][tts] Gemini HTTP 401" + bytes},
      {"deepgram", "Deepgram TTS fetch failed", "[ERROR][tts] Deepgram HTTP 401" + bytes},
  };
  for (const auto& [id, failure, line] : cases) {
    testing::LogCapture log;
    auto tts = make(id, "secret-key-123");
    EXPECT_EQ(tts->speak("hello", std::nullopt), failure) << id;
    EXPECT_TRUE(log.contains(line)) << log.text();
    // Neither the status line nor any other captured line may contain the key.
    EXPECT_EQ(log.text().find("secret-key-123"), std::string::npos);
    EXPECT_FALSE(tts->cachedAudio("hello", tts->defaultVoice())) << id;
  }
}

TEST_F(CloudTTSTest, AStalledAnswerEndsAtTheStallLimit) {
  standIn.setResponder([](const TtsStandIn::Request&) { return TtsStandIn::Answer{.never = true}; });
  testing::LogCapture log;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(provider<OpenAITTS>()->speak("hello", std::nullopt), "OpenAI TTS fetch failed");
  // An upper bound only. The stall limit itself comes from limits_.requestStall, which fetchAudio
  // uses for both connecting and idling.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  // Only the prefix is fixed, as the rest of the line is the HTTP client's own description.
  EXPECT_TRUE(log.contains("[ERROR][tts] OpenAI fetch error: ")) << log.text();
}

TEST_F(CloudTTSTest, AnEmptyAnswerIsAFailedSynthesisAndIsNotCached) {
  // A default Answer counts as status 200 with no body, so it passes the status check and is
  // caught by the check for an empty body.
  standIn.setResponder([](const TtsStandIn::Request&) { return TtsStandIn::Answer{}; });
  for (const char* id : kProviders) {
    testing::LogCapture log;
    auto tts = make(id);
    EXPECT_FALSE(tts->synthesize("hello", "voice")) << id;
    EXPECT_FALSE(tts->cachedAudio("hello", "voice")) << id;
    EXPECT_TRUE(log.contains("HTTP 200 with an empty body")) << log.text();
  }
  auto tts = provider<OpenAITTS>();
  EXPECT_FALSE(tts->synthesize("again", "voice"));
  EXPECT_FALSE(tts->synthesize("again", "voice"));
  // One request from each of the four providers and two for "again" make 6. A retry would raise
  // the count, and a cached empty clip would lower it.
  EXPECT_EQ(standIn.requests().size(), 6u);
}

TEST_F(CloudTTSTest, ARedirectIsNotFollowedSoTheKeyStaysWithTheService) {
  TtsStandIn elsewhere;
  standIn.setResponder([&](const TtsStandIn::Request&) {
    return TtsStandIn::Answer{.status = 307, .headers = {{"Location", elsewhere.baseUrl() + "/v1/audio/speech"}}};
  });
  testing::LogCapture log;
  EXPECT_EQ(provider<OpenAITTS>()->speak("hello", std::nullopt), "OpenAI TTS fetch failed");
  EXPECT_TRUE(elsewhere.requests().empty());
  // The redirect is treated like any other status but 200. Its answer sets no body, hence the 0
  // bytes.
  EXPECT_TRUE(log.contains("[ERROR][tts] OpenAI HTTP 307 (0 bytes)")) << log.text();
}

TEST_F(CloudTTSTest, ASecondSpeakPlaysFromTheCacheWhateverTheVoicesCase) {
  const std::string longText = "A sentence that runs well past forty characters, cut in the log.";
  const std::pair<const char*, const char*> cases[] = {
      {"elevenlabs", "[tts] Playing from cache: "},
      {"openai", "[tts] OpenAI playing from cache: "},
      {"gemini", "[tts] Gemini playing from cache: "},
      {"deepgram", "[tts] Deepgram playing from cache: "},
  };
  for (const auto& [id, prefix] : cases) {
    testing::LogCapture log;
    auto tts = make(id);
    auto before = standIn.requests().size();
    // Fills the cache under the lowered voice. The speak below must then find the clip despite the
    // mixed case and send nothing.
    ASSERT_TRUE(tts->synthesize(longText, "sarah")) << id;
    EXPECT_EQ(tts->speak(longText, "SaRaH"), std::nullopt) << id;
    EXPECT_EQ(standIn.requests().size(), before + 1) << id;
    // The line break directly after the 40th character shows that the text is cut there and
    // nothing is added.
    EXPECT_TRUE(log.contains(std::string(prefix) + longText.substr(0, 40) + "\n")) << log.text();
  }
}

TEST(GeminiAnswer, StrictBase64AndTheWavHeader) {
  testing::LogCapture log;
  // In turn: no candidate, a line break inside the base64, a number where the text should be, an
  // array as the root, and no JSON at all. Each must give nothing rather than throw.
  for (const char* broken : {R"({"candidates":[]})", R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"AAAA\nAAAA"}}]}}]})",
                             R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":7}}]}}]})", "[]", "not json"})
    EXPECT_FALSE(GeminiTTS::parseAudio(broken)) << broken;
  EXPECT_TRUE(log.contains("[ERROR][tts] Failed to parse Gemini audio response"));

  const std::string pcm(1000, '\x11');
  auto wav = GeminiTTS::parseAudio(testing::TtsStandIn::geminiAnswer(pcm).body);
  ASSERT_TRUE(wav);
  // A 44-byte header comes before the samples, so 1000 bytes of PCM make a file of 1044.
  ASSERT_EQ(wav->size(), 44 + pcm.size());
  // Reads a little-endian number by starting at its last byte and shifting towards the first: E8
  // 03 00 00 gives 0x3E8, which is 1000.
  auto field = [&](size_t offset, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>((*wav)[offset + i]);
    return v;
  };
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 1044 - 8 = 1036, or 36 plus the samples.
  EXPECT_EQ(field(4, 4), 36 + pcm.size());
  EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(field(16, 4), 16u);
  EXPECT_EQ(field(20, 2), 1u);
  EXPECT_EQ(field(22, 2), 1u);
  EXPECT_EQ(field(24, 4), 24000u);
  // Bytes per second: 24000 samples of one channel at 2 bytes each. The field after it is the 2
  // bytes of one sample frame.
  EXPECT_EQ(field(28, 4), 48000u);
  EXPECT_EQ(field(32, 2), 2u);
  EXPECT_EQ(field(34, 2), 16u);
  EXPECT_EQ(wav->substr(36, 4), "data");
  EXPECT_EQ(field(40, 4), pcm.size());
  EXPECT_EQ(wav->substr(44), pcm);
}

TEST_F(CloudTTSTest, AGeminiAnswerWithALineBreakFailsTheSpeak) {
  standIn.setResponder([](const TtsStandIn::Request&) {
    auto answer = TtsStandIn::geminiAnswer(testing::sinePcm16(0.1, 24000));
    // The searched text is 8 characters long, so 20 lands 12 characters into the base64, between
    // two groups of four. The search works only while the body has no space after the colon.
    auto at = answer.body.find("\"data\":\"") + 20;
    // A backslash and an "n", not a real line break: the body stays valid JSON, and the break
    // appears only in the decoded string, where strict base64 refuses it.
    answer.body.insert(at, "\\n");
    return answer;
  });
  EXPECT_EQ(provider<GeminiTTS>()->speak("hello", std::nullopt), "Gemini TTS fetch failed");
}

TEST(TTSServiceHosts, TheStandInAddressIsHttpsOrLoopback) {
  // Only scheme, host and port of the setting are kept; its own path and query are dropped. Plain
  // http is accepted for loopback alone, and a name that merely begins with 127 is not loopback. A
  // setting that is refused falls back to the real service address instead of failing.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "https://api.openai.com/v1/audio/speech"},
      {"http://127.0.0.1:9011", "http://127.0.0.1:9011/v1/audio/speech"},
      {"http://localhost:9011/ignored/path?x", "http://localhost:9011/v1/audio/speech"},
      {"http://[::1]:9011", "http://[::1]:9011/v1/audio/speech"},
      {"https://stand-in.example:8443", "https://stand-in.example:8443/v1/audio/speech"},
      {"http://stand-in.example", "https://api.openai.com/v1/audio/speech"},
      {"http://127.evil.example", "https://api.openai.com/v1/audio/speech"},
      {"http://127.0.0.1.evil.example", "https://api.openai.com/v1/audio/speech"},
      {"ftp://127.0.0.1", "https://api.openai.com/v1/audio/speech"},
      {"not a url", "https://api.openai.com/v1/audio/speech"},
  };
  for (const auto& [setting, expected] : cases) {
    testing::ScopedEnvironmentVariable base("VEXA_TTS_BASE_URL", setting);
    EXPECT_EQ(ttsServiceUrl(TTSService::openAI, "/v1/audio/speech"), expected) << setting.value_or("(unset)");
  }
  // Clears the variable for the last checks, so a value from the surrounding environment cannot
  // change the expected hosts.
  testing::ScopedEnvironmentVariable unset("VEXA_TTS_BASE_URL", std::nullopt);
  EXPECT_EQ(ttsServiceUrl(TTSService::elevenLabs, "/x"), "https://api.elevenlabs.io/x");
  EXPECT_EQ(ttsServiceUrl(TTSService::gemini, "/x"), "https://generativelanguage.googleapis.com/x");
  EXPECT_EQ(ttsServiceUrl(TTSService::deepgram, "/x"), "https://api.deepgram.com/x");
}

}  // namespace
}  // namespace vexa
