// Prefetch of 30 items from a stand-in that answers after 200 ms, as a ratio
// to the bound that three requests in flight set (10 rounds of 0.2 s); one
// OpenAI synthesis against a bare libcurl POST of the same body to the same
// stand-in; Gemini's answer read and wrapped into WAV, in MB/s.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>

#include "base/json.h"
#include "speech/gemini_tts.h"
#include "speech/openai_tts.h"
#include "speech/testing/test_clips.h"
#include "speech/testing/tts_stand_in.h"

namespace vexa {
namespace {

using testing::TtsStandIn;

struct StandInBase {
  explicit StandInBase(std::chrono::milliseconds delay) {
    ::setenv("VEXA_TTS_BASE_URL", standIn.baseUrl().c_str(), 1);
    // The delay is captured by value because the responder runs long after the constructor's
    // parameter is gone.
    standIn.setResponder([delay](const TtsStandIn::Request& r) {
      auto answer = TtsStandIn::standardAnswer(r);
      answer.delay = delay;
      return answer;
    });
  }
  TtsStandIn standIn;
};

void BM_PrefetchOf30AgainstTheParallelBound(benchmark::State& state) {
  StandInBase base(std::chrono::milliseconds(200));
  auto tts = std::make_shared<OpenAITTS>();
  tts->configure("bench-key");
  std::vector<PrefetchItem> items;
  // The texts all differ, so no item can be answered by the clip of another.
  for (int i = 0; i < 30; ++i) items.push_back({"line " + std::to_string(i), "nova"});
  double seconds = 0;
  for (auto _ : state) {
    // Without this, iterations after the first could be served from the cache and would measure no
    // requests.
    tts->clearCache();
    auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tts->prefetch(items));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  // The mean time per iteration over the bound: 6.6 s in 3 iterations is 2.2 s each, which gives
  // 1.1.
  state.counters["ratio_to_2.0s_bound"] = seconds / state.iterations() / 2.0;
}
BENCHMARK(BM_PrefetchOf30AgainstTheParallelBound)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAISynthesize(benchmark::State& state) {
  StandInBase base(std::chrono::milliseconds(0));
  auto tts = std::make_shared<OpenAITTS>();
  tts->configure("bench-key");
  for (auto _ : state) {
    tts->clearCache();
    benchmark::DoNotOptimize(tts->synthesize("A sentence to speak.", "nova"));
  }
}
BENCHMARK(BM_OpenAISynthesize)->Unit(benchmark::kMicrosecond)->UseRealTime();

// libcurl treats a return value other than the number of bytes it handed over as a write error and
// ends the transfer, so the full size is returned.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_BareCurlPost(benchmark::State& state) {
  StandInBase base(std::chrono::milliseconds(0));
  std::string url = base.standIn.baseUrl() + "/v1/audio/speech";
  std::string body = json{{"model", "gpt-4o-mini-tts"}, {"input", "A sentence to speak."}, {"voice", "nova"},
                          {"response_format", "mp3"}}.dump();
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Authorization: Bearer bench-key");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only the pointer to these bytes, so body must outlive the transfer. Setting
    // the option also turns the request into a POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_perform(curl);
    // The handle refers to the header list without copying it, so the list can be freed only once
    // the transfer is over.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_BareCurlPost)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GeminiAnswerToWav(benchmark::State& state) {
  auto answer = TtsStandIn::geminiAnswer(testing::sinePcm16(10.0, 24000)).body;
  for (auto _ : state) benchmark::DoNotOptimize(GeminiTTS::parseAudio(answer));
  // The rate counts the bytes of the answer as received, not those of the WAV made from it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_GeminiAnswerToWav)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexa
