/*
 * Checks suggestedToolsHint row by row: each start result is written as JSON text, parsed, and
 * compared with the whole hint or with none. The rows follow the order of decisions in the
 * function, first the head of the suggested tools, then the bundle id.
 */
#include <gtest/gtest.h>

#include "tools/next_step_hint.h"

namespace {

using vexa::json;

TEST(NextStepHint, Table) {
  const json executeSave = json::parse(R"({"tool":"execute","args":{"tool":"click_save"}})");
  const json chromeTabs =
      json::parse(R"({"tool":"web","args":{"action":"tabs","browser":"chrome"}})");
  const json safariTabs =
      json::parse(R"({"tool":"web","args":{"action":"tabs","browser":"safari"}})");
  struct Case {
    const char* name;
    const char* startResult;
    // An empty optional expects no hint at all, which differs from a hint holding JSON null.
    std::optional<json> expected;
  };
  // The preview row shows two separate tests at work: "com.apple.SafariTechnologyPreview" contains
  // "Safari", so it counts as a browser, but it is not exactly "com.apple.Safari", so the browser
  // named is "chrome".
  const Case cases[] = {
      {"suggested tool wins over browser",
       R"({"suggested_tools":[{"tool":"click_save"}],"bundle_id":"com.google.Chrome"})",
       executeSave},
      {"empty first tool falls through, second ignored",
       R"({"suggested_tools":[{"tool":""},{"tool":"click_save"}],"bundle_id":"com.apple.Safari"})",
       safariTabs},
      {"non-text first tool falls through",
       R"({"suggested_tools":[{"tool":5}],"bundle_id":"com.google.Chrome"})", chromeTabs},
      {"list not wholly objects falls through",
       R"({"suggested_tools":[{"tool":"click_save"},"x"],"bundle_id":"com.google.Chrome"})",
       chromeTabs},
      {"empty suggestions", R"({"suggested_tools":[],"bundle_id":"com.google.Chrome"})",
       chromeTabs},
      {"chrome preview build", R"({"bundle_id":"com.google.Chrome.canary"})", chromeTabs},
      {"chrome in any case", R"({"bundle_id":"org.CHROME.x"})", chromeTabs},
      {"chromium counts as chrome", R"({"bundle_id":"chromium"})", chromeTabs},
      {"safari preview build names chrome", R"({"bundle_id":"com.apple.SafariTechnologyPreview"})",
       chromeTabs},
      {"lower-case safari is no browser", R"({"bundle_id":"com.apple.safari"})", std::nullopt},
      {"native app", R"({"bundle_id":"com.tinyspeck.slackmacgap"})", std::nullopt},
      {"neither key", R"({"status":"started"})", std::nullopt},
      {"non-text bundle id", R"({"bundle_id":7})", std::nullopt},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the row's name tells which one failed.
  for (const auto& c : cases)
    EXPECT_EQ(vexa::tools::suggestedToolsHint(json::parse(c.startResult)), c.expected) << c.name;
}

}  // namespace
