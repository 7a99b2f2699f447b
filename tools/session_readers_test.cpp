/*
 * Pins the order in which the session readers try their sources and what they answer when none
 * fits. Most tests are tables of JSON texts, with rows for wrong types, empty texts and missing
 * fields, because these decide whether a reader moves on. The duration test writes real files in a
 * temporary home, and the last test uses the shared demo bag instead of a fixed path.
 */
#include "tools/session_readers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/test_support.h"
#include "recording/demo_bag.h"
#include "tools/arguments.h"
#include "tools/tool_services_test_support.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

TEST(SessionReaders, AppsListKeepsItsTexts) {
  // The number is dropped, leaving two texts from three entries. sessionStart compares exactly
  // these two sizes to notice a mixed list.
  EXPECT_EQ(textElements(json::parse(R"({"apps": ["Safari", 3, "Notes"]})"), "apps"),
            (std::vector<std::string>{"Safari", "Notes"}));
}

TEST(SessionReaders, SegmentTargetOfAStart) {
  struct Case {
    const char* name;
    const char* result;
    std::string target;
  };
  // The rows walk down the order url, bundle_id, app, hint. A present but empty bundle id still
  // wins over the app, whereas a url that is a number or has no host is passed over.
  const Case cases[] = {
      {"a web page's host", R"({"url": "https://shop.example.com/s?k=sg+shoes", "bundle_id": "b"})",
       "shop.example.com"},
      {"a blank page falls to the bundle id", R"({"url": "about:blank", "bundle_id": "com.example.app"})",
       "com.example.app"},
      {"an empty bundle id is taken as it is", R"({"bundle_id": "", "app": "Notes"})", ""},
      {"the app", R"({"url": 5, "app": "Notes"})", "Notes"},
      {"the hint", R"({"status": "started"})", "chrome:shop"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(targetHintArguments(json::parse(c.result), "chrome:shop"), c.target) << c.name;
}

TEST(SessionReaders, SessionEndTarget) {
  platform::RunningApplication withId, nameOnly;
  withId.localizedName = nameOnly.localizedName = "Form";
  withId.bundleIdentifier = "org.example.form";
  // Present but empty, which is not the same as absent: it exercises the emptiness check that
  // leads on to the name.
  nameOnly.bundleIdentifier = "";
  struct Case {
    const char* name;
    const char* arguments;
    std::optional<platform::RunningApplication> attached;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {"nothing to go by", R"({})", std::nullopt, std::nullopt},
      {"the target", R"({"target": "site.example"})", withId, "site.example"},
      {"an empty target falls to the app", R"({"target": ""})", withId, "org.example.form"},
      {"the app's name without an id", R"({"target": 3})", nameOnly, "Form"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sessionEndTarget(json::parse(c.arguments), c.attached), c.target) << c.name;
}

TEST(SessionReaders, SegmentDurations) {
  testing::ScopedTempHome home;
  struct Case {
    const char* name;
    // Nothing here means that no meta.json is written for the row.
    std::optional<std::string> file;
    double forSuggest;
    std::optional<double> forSave;
  };
  // A stored zero is the row that tells the two readers apart: both answer 0, but for saving it is
  // a known 0.0, while the failing rows give nothing there.
  const std::vector<Case> cases = {
      {"a number", R"({"duration": 12.5, "kind": "native"})", 12.5, 12.5},
      {"a whole number", R"({"duration": 3})", 3, 3.0},
      {"a stored zero", R"({"duration": 0})", 0, 0.0},
      {"a text", R"({"duration": "12.5"})", 0, std::nullopt},
      {"no duration", R"({"status": "recording"})", 0, std::nullopt},
      {"no object", R"([12.5])", 0, std::nullopt},
      {"no JSON", "duration: 12.5", 0, std::nullopt},
      {"no file", std::nullopt, 0, std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each row has a folder of its own, seg-1, seg-2 and so on; in a common one the "no file" row
    // would find the file of the row before.
    fs::path meta = home.path() / ("seg-" + std::to_string(++i)) / "meta.json";
    fs::create_directories(meta.parent_path());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read below.
    if (c.file) std::ofstream(meta) << *c.file;
    EXPECT_EQ(segmentDurationForSuggest(meta), c.forSuggest) << c.name;
    EXPECT_EQ(segmentDurationForSave(meta), c.forSave) << c.name;
  }
}

TEST(SessionReaders, DemoBagDirectory) {
  std::optional<fs::path> open = fs::path("/recordings/demo");
  struct Case {
    const char* name;
    const char* arguments;
    std::optional<fs::path> openDemo;
    std::optional<fs::path> dir;
  };
  // The tilde and the relative path come back unchanged, so the expected values are the same texts
  // as paths. A "dir" that is a number counts as absent.
  const std::vector<Case> cases = {
      {"dir as given", R"({"dir": "~/x"})", open, fs::path("~/x")},
      {"relative dir", R"({"dir": "x/y"})", std::nullopt, fs::path("x/y")},
      {"empty dir with an open demo", R"({"dir": ""})", open, open},
      {"no dir and no demo", R"({"dir": 4})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(demoBagDirectory(json::parse(c.arguments), c.openDemo), c.dir) << c.name;
}

TEST(SessionReaders, DemoBagDirectoryAsksTheOpenDemo) {
  testing::ScopedTempHome home;
  // The bag is shared within the process, so what is opened here would still be open for later
  // tests without the close below.
  auto& bag = sharedDemoBag();
  auto folder = bag.open("readers");
  ASSERT_TRUE(folder);
  EXPECT_EQ(demoBagDirectory(json::parse(R"({"dir": ""})"), bag.rootDir()), folder);
  bag.close();
  // After the close the bag must report no root folder, so nothing is left to fall back on.
  EXPECT_EQ(demoBagDirectory(json::object(), bag.rootDir()), std::nullopt);
}

}  // namespace
}  // namespace vexa::tools
