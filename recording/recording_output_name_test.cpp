/*
 * Checks the cleaning of stems against a table, the take-once slots for stem and folder, and the
 * clock's arithmetic. The slots and the clock are the shared instances of the process, so each
 * test that uses one leaves it empty for whatever runs next.
 */
#include "recording/recording_output_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "recording/recording_clock.h"
#include "recording/recording_output_dir.h"

namespace vexa {
namespace {

TEST(RecordingOutputNameTest, SanitizeKeepsSafeAsciiCharacters) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> stem;
  };
  const std::vector<Case> cases = {
      {"punctuation dropped", "Demo #1: Login flow", "Demo-1-Login-flow"},
      {"ends trimmed", "  __hello world__ ", "hello-world"},
      {"only blanks", "   ", std::nullopt},
      {"only separators", "---___", std::nullopt},
      {"case kept", "MyDemo", "MyDemo"},
      {"blank becomes a dash", "a b", "a-b"},
      {"tab inside dropped", "a\tb", "ab"},
      {"line breaks trimmed", "\n demo \r\n", "demo"},
      {"letter with its accent dropped whole", "e\u0301x", "x"},
      {"letters outside ASCII only", "\u65e5\u672c\u8a9e", std::nullopt},
      {"100 letters keep 80", std::string(100, 'a'), std::string(80, 'a')},
      {"cut after the trim may end in a dash", std::string(79, 'a') + " b", std::string(79, 'a') + "-"},
  };
  // The optional itself is compared, so a missing stem and an empty one would not count as equal.
  for (const auto& c : cases) EXPECT_EQ(RecordingOutputName::sanitize(c.raw), c.stem) << c.name;
}

TEST(RecordingOutputNameTest, PendingStemServesOneStart) {
  auto& name = RecordingOutputName::shared();
  EXPECT_EQ(name.consume(), std::nullopt);
  name.setPending("first");
  // Overwrites the first stem, which is then lost: there is one slot, not a queue.
  name.setPending("second");
  EXPECT_EQ(name.consume(), "second");
  EXPECT_EQ(name.consume(), std::nullopt);
}

TEST(RecordingOutputDirTest, PendingFolderServesOneStart) {
  auto& dir = RecordingOutputDir::shared();
  EXPECT_EQ(dir.consume(), std::nullopt);
  dir.setPending("/a");
  dir.setPending("/b");
  EXPECT_EQ(dir.consume(), "/b");
  EXPECT_EQ(dir.consume(), std::nullopt);
  // Setting nothing takes back a folder that no start has claimed yet.
  dir.setPending("/c");
  dir.setPending(std::nullopt);
  EXPECT_EQ(dir.consume(), std::nullopt);
}

// The clock counts wall-clock time: an instant that the system clock has
// since left behind (or not reached) moves elapsed by the same amount.
TEST(RecordingClockTest, ElapsedFollowsTheWallClock) {
  auto& clock = RecordingClock::shared();
  // A start one hour ahead of now gives a negative elapsed; the second of tolerance covers the
  // time between the calls.
  clock.start("WindowRecorder", RecordingClock::WallClock::now() + std::chrono::hours(1));
  EXPECT_NEAR(*clock.elapsed(), -3600.0, 1.0);
  clock.start("WindowRecorder", RecordingClock::WallClock::now() - std::chrono::hours(1));
  EXPECT_NEAR(*clock.elapsed(), 3600.0, 1.0);
  // Must name the same owner as start, or the shared clock would stay running.
  clock.stop("WindowRecorder");
}

}  // namespace
}  // namespace vexa
