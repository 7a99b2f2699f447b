#include <gtest/gtest.h>

#include <condition_variable>

#include "base/json.h"
#include "base/log_capture.h"
#include "speech/speech_test_support.h"

namespace vexa {
namespace {

using testing::TtsStandIn;
using namespace std::chrono_literals;

std::vector<PrefetchItem> lines(int n, const std::string& voice = "nova") {
  std::vector<PrefetchItem> items;
  for (int i = 0; i < n; ++i) items.push_back({"line " + std::to_string(i), voice});
  return items;
}

// The OpenAI body carries the text as "input", the other two providers' bodies as "text".
std::string inputOf(const TtsStandIn::Request& request) {
  auto body = json::parse(request.body);
  return body.contains("input") ? body["input"].get<std::string>() : body["text"].get<std::string>();
}

// Progress calls as they arrive, from whichever thread.
struct ProgressLog {
  // The callback holds a bare pointer to this log, so the log must outlive the calls.
  PrefetchProgress callback() {
    return [this](PrefetchCounts counts) {
      std::lock_guard guard(lock);
      calls.push_back(counts);
      changed.notify_all();
    };
  }
  // False means the time ran out first. Calls that came before the wait count too, since the
  // predicate is checked at once.
  bool waitFor(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, limit, [&] { return calls.size() >= n; });
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<PrefetchCounts> calls;
};

class PrefetchTest : public testing::StandInTest {};

TEST_F(PrefetchTest, NoMoreThanThreeRequestsOfOneCallAreInFlight) {
  standIn.setResponder([](const TtsStandIn::Request& r) {
    auto answer = TtsStandIn::standardAnswer(r);
    // Holds each answer back long enough for requests to overlap; otherwise the peak might stay
    // below three.
    answer.delay = 200ms;
    return answer;
  });
  auto tts = provider<OpenAITTS>();
  EXPECT_EQ(tts->prefetch(lines(8)), (PrefetchCounts{8, 0}));
  EXPECT_EQ(standIn.requests().size(), 8u);
  EXPECT_EQ(standIn.maxInFlight(), 3);
  // Stored under "nova" and looked up as "NOVA": the capitals of a voice must not matter to the
  // cache.
  for (const auto& item : lines(8)) EXPECT_TRUE(tts->cachedAudio(item.text, "NOVA")) << item.text;
}

TEST_F(PrefetchTest, AFailingItemIsTriedThreeTimesWithPauses) {
  standIn.setResponder([](const TtsStandIn::Request& r) {
    if (inputOf(r) == "line 1") return TtsStandIn::Answer{.status = 500, .body = "busy"};
    return TtsStandIn::standardAnswer(r);
  });
  auto tts = provider<OpenAITTS>();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(tts->prefetch(lines(3)), (PrefetchCounts{2, 1}));
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1100ms);
  int attempts = 0;
  for (const auto& r : standIn.requests()) attempts += inputOf(r) == "line 1";
  EXPECT_EQ(attempts, 3);
}

TEST_F(PrefetchTest, AsyncProgressCountsCachedItemsInOrderAndEndsAtTheTotal) {
  auto tts = provider<DeepgramTTS>();
  ASSERT_EQ(tts->prefetch(lines(3, "luna")), (PrefetchCounts{3, 0}));
  ProgressLog cached;
  tts->prefetchAsync(lines(3, "LUNA"), cached.callback());
  ASSERT_TRUE(cached.waitFor(3, 5s));
  EXPECT_EQ(cached.calls, (std::vector<PrefetchCounts>{{1, 0}, {2, 0}, {3, 0}}));
  // Still the three requests of the first prefetch, so the asynchronous run was served from the
  // cache.
  EXPECT_EQ(standIn.requests().size(), 3u);

  ProgressLog fresh;
  tts->prefetchAsync(lines(5, "orion"), fresh.callback());
  ASSERT_TRUE(fresh.waitFor(5, 10s));
  std::lock_guard guard(fresh.lock);
  // Parallel fetches may report out of order, so the highest count is checked and not the last.
  EXPECT_EQ(std::max_element(fresh.calls.begin(), fresh.calls.end(),
                             [](auto a, auto b) { return a.succeeded < b.succeeded; })->succeeded,
            5);

  ProgressLog none;
  tts->prefetchAsync({}, none.callback());
  // An empty list must bring no call at all, so the wait has to run out.
  EXPECT_FALSE(none.waitFor(1, 300ms));
}

TEST_F(PrefetchTest, ElevenLabsRequestsEveryMissingItemAtOnceAndLogsTheTally) {
  standIn.setResponder([](const TtsStandIn::Request& r) {
    auto answer = TtsStandIn::standardAnswer(r);
    answer.delay = 500ms;
    return answer;
  });
  auto tts = provider<ElevenLabsTTS>();
  ASSERT_TRUE(tts->synthesize("cached", "brian"));
  {
    testing::LogCapture log;
    // The cached item counts as succeeded as well, hence {2, 0} with one clip left to fetch.
    EXPECT_EQ(tts->prefetch({{"cached", "Brian"}, {"fresh", "brian"}}), (PrefetchCounts{2, 0}));
    EXPECT_TRUE(log.contains("[tts] Prefetched 2/2 audio clips\n")) << log.text();
  }
  EXPECT_EQ(tts->prefetch(lines(6, "sarah")), (PrefetchCounts{6, 0}));
  // All six items are missing and each answer takes 500 ms, so the peak equals the number of
  // items.
  EXPECT_EQ(standIn.maxInFlight(), 6);

  testing::LogCapture log;
  EXPECT_EQ(provider<ElevenLabsTTS>("")->prefetch(lines(2)), (PrefetchCounts{0, 2}));
  EXPECT_FALSE(log.contains("Prefetched"));
}

}  // namespace
}  // namespace vexa
