#include "recording/job_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <set>
#include <stdexcept>

#include "base/semaphore.h"
#include "recording/job_registry_test_support.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = JobRegistry::Clock;

// A registry on a clock the test moves; 2026-01-31T09:15:02Z at the start.
class JobRegistryTest : public ::testing::Test {
 protected:
  JobRegistryTest() : registry([this] { return Clock::time_point(std::chrono::seconds(seconds.load())); }) {}

  void advance(std::chrono::seconds by) { seconds += by.count(); }

  json finished(const std::string& id) { return testing::finishedJob(registry, id); }

  std::atomic<std::int64_t> seconds{1'769'850'902};
  JobRegistry registry;
};

TEST_F(JobRegistryTest, IdsAreJobAndTwelveLowercaseHexDigits) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    auto id = registry.create("stitch_demo", [] { return Result<json>(json::object()); });
    EXPECT_TRUE(std::regex_match(id, std::regex("job-[0-9a-f]{12}"))) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST_F(JobRegistryTest, AnUnknownIdHasNoJob) { EXPECT_EQ(registry.jobJSON("job-000000000000"), std::nullopt); }

// Each way a work can end, and what the job shows for it: the state, and a
// result or an error, never both.
TEST_F(JobRegistryTest, AWorkEndsTheJobOnceAsCompletedOrFailed) {
  struct Case {
    const char* name;
    JobRegistry::Work work;
    const char* state;
    json result;
    std::optional<std::string> error;
  };
  Case cases[] = {
      {"result", [] { return Result<json>(json{{"status", "stitched"}}); }, "completed", {{"status", "stitched"}}, {}},
      {"error value", [] { return Result<json>(Error{"concat failed: no video"}); }, "failed", nullptr,
       "concat failed: no video"},
      {"exception", []() -> Result<json> { throw std::runtime_error("disk full"); }, "failed", nullptr, "disk full"},
  };
  for (auto& c : cases) {
    auto id = registry.create("stitch_demo", c.work);
    json job = finished(id);
    EXPECT_EQ(job["state"], c.state) << c.name;
    EXPECT_EQ(job["kind"], "stitch_demo") << c.name;
    EXPECT_EQ(job["job_id"], id) << c.name;
    EXPECT_EQ(job.contains("result"), !c.result.is_null()) << c.name;
    if (!c.result.is_null()) {
      EXPECT_EQ(job["result"], c.result) << c.name;
    }
    EXPECT_EQ(job.contains("error"), c.error.has_value()) << c.name;
    if (c.error) {
      EXPECT_EQ(job["error"], *c.error) << c.name;
    }
  }
}

// A poll while the work runs answers "running" at once, with neither result
// nor error; "created_at" stays while "updated_at" moves once, at the end;
// a later report changes nothing.
TEST_F(JobRegistryTest, APollDuringTheWorkAnswersRunningAndTheDatesMoveOnce) {
  base::Semaphore started, release;
  auto id = registry.create("stitch_demo", [&] {
    started.signal();
    release.wait();
    return Result<json>(json{{"status", "stitched"}});
  });
  ASSERT_TRUE(started.wait(60s));
  advance(30s);
  auto running = registry.jobJSON(id);
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, (json{{"job_id", id},
                            {"kind", "stitch_demo"},
                            {"state", "running"},
                            {"created_at", "2026-01-31T09:15:02Z"},
                            {"updated_at", "2026-01-31T09:15:02Z"}}));
  release.signal();
  json done = finished(id);
  EXPECT_EQ(done["created_at"], "2026-01-31T09:15:02Z");
  EXPECT_EQ(done["updated_at"], "2026-01-31T09:15:32Z");

  advance(60s);
  registry.fail(id, "late");
  registry.complete(id, {{"status", "again"}});
  EXPECT_EQ(*registry.jobJSON(id), done);
}

TEST_F(JobRegistryTest, CompleteAndFailIgnoreAnUnknownId) {
  registry.complete("job-000000000000", json::object());
  registry.fail("job-000000000000", "gone");
  EXPECT_EQ(registry.jobJSON("job-000000000000"), std::nullopt);
}

// Finished jobs age out a day after their last change, at the next read of
// any id; a running job never does.
TEST_F(JobRegistryTest, FinishedJobsAgeOutAfterADayAndRunningOnesStay) {
  base::Semaphore release;
  auto runningId = registry.create("stitch_demo", [&] {
    release.wait();
    return Result<json>(json::object());
  });
  auto oldId = registry.create("stitch_demo", [] { return Result<json>(json::object()); });
  finished(oldId);
  advance(1h);
  auto youngId = registry.create("stitch_demo", [] { return Result<json>(Error{"failed"}); });
  finished(youngId);

  advance(23h);  // the old job finished 24 h ago, the young one 23 h ago
  EXPECT_TRUE(registry.jobJSON(oldId));
  advance(1s);  // 24 h + 1 s for the old one
  EXPECT_TRUE(registry.jobJSON(youngId));
  EXPECT_EQ(registry.jobJSON(oldId), std::nullopt);

  advance(48h);
  EXPECT_EQ(registry.jobJSON(youngId), std::nullopt);
  auto stillRunning = registry.jobJSON(runningId);
  ASSERT_TRUE(stillRunning);
  EXPECT_EQ((*stillRunning)["state"], "running");
  release.signal();
  EXPECT_EQ(finished(runningId)["state"], "completed");
}

// A work that outlives its registry finds nothing to update.
TEST(JobRegistryLifetime, AWorkThatEndsAfterTheRegistryIsGoneUpdatesNothing) {
  auto release = std::make_shared<base::Semaphore>();
  auto ended = std::make_shared<std::promise<void>>();
  auto endedFuture = ended->get_future();
  {
    JobRegistry registry;
    registry.create("stitch_demo", [release, ended] {
      release->wait();
      ended->set_value();
      return Result<json>(json::object());
    });
  }
  release->signal();
  EXPECT_EQ(endedFuture.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace vexa
