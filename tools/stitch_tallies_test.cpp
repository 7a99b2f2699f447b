// The tallies a stitch plan reports before any speech is bought.
#include <gtest/gtest.h>

#include "tools/stitch_plan.h"
#include "tools/stitch_test_support.h"
#include "video/tts_cache.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;
using testing::keep;
using testing::narrativeOf;

TEST(StitchTallies, LinesCachedNewAndCharactersOverEverySegment) {
  testing::StitchBag bag(*base::makeTempDir("vexa-tallies-"));
  // Three lines and two, four of them already spoken into the cache.
  bag.segment("seg-01", narrativeOf({keep(0, 1, "One."), keep(1, 2, "Two."), keep(2, 3, "Thre\u0065\u0301.")}));
  bag.segment("seg-02", narrativeOf({keep(0, 1, "Four."), keep(1, 2, "Five \U0001F469\u200D\U0001F4BB")}, "amy"));
  bag.listSegments({"seg-01", "seg-02"});
  auto cache = [&](const std::string& segment, const std::string& voice, const std::string& text) {
    auto clip = TTSCache::cacheFile(bag.folder(segment), voice, std::nullopt, text);
    fs::create_directories(clip.path.parent_path());
    ASSERT_TRUE(base::writeFileAtomically(clip.path, "mp3"));
  };
  cache("seg-01", "brian", "One.");
  cache("seg-01", "brian", "Thre\u0065\u0301.");
  cache("seg-02", "amy", "Four.");
  cache("seg-02", "amy", "Five \U0001F469\u200D\U0001F4BB");
  // Spoken in another voice than the segment's: not a hit.
  cache("seg-01", "amy", "Two.");

  auto plan = planStitch(bag.root());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->narrationLines, 5);
  EXPECT_EQ(plan->cachedLines, 4);
  EXPECT_EQ(plan->newLines(), 1);
  // A letter with its combining mark, and an emoji joined of two, count once.
  EXPECT_EQ(plan->totalChars, 4u + 4u + 6u + 5u + 6u);
  fs::remove_all(bag.root());
}

}  // namespace
}  // namespace vexa::tools
