/*
 * Drives the "tts" tool through the dispatcher, with a temporary home directory, a test speech
 * server and a fake sound output around it. The one test case moves from refusals, through a
 * successful configure, to speaking and prefetching. Each stage needs the state left by the one
 * before: the refusals need a speech manager with no provider, and the later request counts
 * include the clip already spoken. What reached the provider is read from the server's recorded
 * requests, and background work is followed through the captured log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/paths.h"
#include "base/shared_config.h"
#include "base/test_support.h"
#include "platform/fake/fake_audio_output.h"
#include "platform/platform.h"
#include "speech/testing/tts_stand_in.h"
#include "speech/tts_manager.h"
#include "tools/dispatch.h"
#include "tools/tool_services_test_support.h"

namespace vexa::tools {
namespace {

// "tts" forwards each action as a nested call, as the router does.
json tts(const json& arguments) {
  // The callTool closure holds a reference to this frame's context, so it must not be called once
  // tts has returned.
  RouterSession session;
  DispatchContext context{nullptr, session};
  context.callTool = [&](const std::string& name, const json& nested) {
    return dispatch(name, nested, context, sharedHandlers());
  };
  return dispatch("tts", arguments, context, sharedHandlers());
}

// The read result is dereferenced unchecked, so call this only when the config file exists.
json configJson() { return json::parse(*base::readFile(base::homeDir() / ".vexa/config.json")); }

// The shared speech manager lives for the whole test program, so its cases
// run in one sequence: nothing configured first, then OpenAI.
TEST(TTSTool, ConfigureSpeakAndPrefetchOnARealConfigFile) {
  // These guards are undone in reverse order, so the base URL override ends before the server it
  // points at, and the temporary home goes last.
  testing::ScopedTempHome home;
  testing::TtsStandIn standIn;
  testing::ScopedEnvironmentVariable baseUrl("VEXA_TTS_BASE_URL", standIn.baseUrl());
  platform::ScopedBackend<platform::AudioOutput> sound(std::make_shared<platform::FakeAudioOutput>());
  testing::LogCapture log;

  // An empty key or a number as text counts as missing, and provider names are matched by exact
  // case, so "OpenAI" is unknown. Well-formed speak and prefetch calls get as far as the check for
  // a voice and fail there, as no provider is set yet.
  const std::pair<json, std::string> refusals[] = {
      {{{"action", "configure"}, {"api_key", "k"}}, "missing 'provider'"},
      {{{"action", "configure"}, {"provider", "openai"}, {"api_key", ""}}, "missing 'api_key'"},
      {{{"action", "configure"}, {"provider", "openai"}}, "missing 'api_key'"},
      {{{"action", "configure"}, {"provider", "OpenAI"}, {"api_key", "k"}},
       "unknown provider 'OpenAI' \u2014 use elevenlabs, openai, gemini, deepgram or quarn"},
      {{{"action", "speak"}, {"text", 5}}, "missing 'text'"},
      {{{"action", "speak"}, {"text", "hello"}}, TTSManager::noVoiceMessage()},
      {{{"action", "prefetch"}, {"lines", "one"}}, "prefetch requires 'lines' array or 'text'"},
      {{{"action", "prefetch"}, {"text", "hello"}}, TTSManager::noVoiceMessage()},
      {{{"action", "prefetch"}, {"lines", {{{"text", "First"}}}}}, TTSManager::noVoiceMessage()},
  };
  for (const auto& [arguments, error] : refusals) EXPECT_EQ(tts(arguments), (json{{"error", error}})) << arguments;
  EXPECT_FALSE(std::filesystem::exists(base::homeDir() / ".vexa/config.json")) << "nothing written";

  // Seeds keys that have nothing to do with speech, so the comparison after configure shows that
  // it merges into the file and does not replace it.
  ASSERT_TRUE(base::updateSharedConfig([](json& config) {
    config["token"] = "t0k3n";
    config["port"] = 19820;
  }));
  EXPECT_EQ(tts({{"action", "configure"}, {"provider", "openai"}, {"api_key", "sk-test-secret"}}),
            (json{{"status", "configured"},
                  {"provider", "openai"},
                  {"voices", {"coral", "sage", "alloy", "nova", "echo"}}}));
  EXPECT_EQ(configJson(), (json{{"token", "t0k3n"},
                                {"port", 19820},
                                {"tts_provider", "openai"},
                                {"openai_api_key", "sk-test-secret"}}));
  struct stat info {};
  ASSERT_EQ(::stat((base::homeDir() / ".vexa/config.json").c_str(), &info), 0);
  // The mask drops the file type bits. The file now holds an API key, so only its owner may read
  // or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(tts({{"action", "configure"}, {"provider", "nobody"}, {"api_key", "k"}})["error"],
            "unknown provider 'nobody' \u2014 use elevenlabs, openai, gemini, deepgram or quarn");
  // The refused configure has left the earlier provider in place.
  EXPECT_EQ(configJson()["tts_provider"], "openai");

  EXPECT_EQ(tts({{"action", "speak"}, {"text", "Hello"}, {"voice", "nova"}}),
            (json{{"status", "spoken"}, {"text", "Hello"}, {"provider", "openai"}}));
  // Only the case of the voice differs from the call before, so the same clip serves both and the
  // server still counts one request.
  EXPECT_EQ(tts({{"action", "speak"}, {"text", "Hello"}, {"voice", "NOVA"}})["status"], "spoken");
  EXPECT_EQ(standIn.requests().size(), 1u);

  // An empty `lines` array still takes precedence over `text` and queues nothing. An entry with
  // empty text is dropped, so two lines queue one clip. An entry that is no object makes the call
  // fall back to `text` and its voice.
  const std::pair<json, size_t> prefetches[] = {
      {{{"lines", json::array()}, {"text", "ignored"}}, 0},
      {{{"lines", {{{"text", "First"}}, {{"text", ""}, {"voice", "sage"}}}}}, 1},
      {{{"lines", {"not an object"}}, {"text", "Second"}, {"voice", "echo"}}, 1},
  };
  for (const auto& [arguments, queued] : prefetches) {
    json call = arguments;
    call["action"] = "prefetch";
    json answer = tts(call);
    EXPECT_EQ(answer["status"], "prefetching") << call;
    EXPECT_EQ(answer["queued"], queued) << call;
    EXPECT_EQ(answer["message"],
              "Audio is being cached in the background. Proceed with your script \u2014 speak actions will wait for "
              "their clip if not yet ready.");
  }
  // Three requests are the spoken "Hello" plus the prefetched "First" and "Second".
  ASSERT_TRUE(standIn.waitForRequests(3, std::chrono::seconds(10)));
  auto voiceOf = [&](const std::string& input) {
    for (const auto& r : standIn.requests())
      if (json::parse(r.body)["input"] == input) return json::parse(r.body)["voice"].get<std::string>();
    return std::string("(not requested)");
  };
  // "First" named no voice and gets the first one that configure listed.
  EXPECT_EQ(voiceOf("First"), "coral");
  EXPECT_EQ(voiceOf("Second"), "echo");
  // A request reaches the server before its outcome is logged, so the log is polled for up to 100
  // × 50 ms, about five seconds.
  for (int i = 0; i < 100 && !log.contains("[tts] Prefetch progress: 1 succeeded, 0 failed of 1\n"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(log.contains("[tts] Prefetch progress: 1 succeeded, 0 failed of 1\n")) << log.text();
  EXPECT_EQ(log.text().find("sk-test-secret"), std::string::npos);
}

}  // namespace
}  // namespace vexa::tools
