// research-cli as a user runs it: the converter over standard input, and a
// whole research session on its own automation Chromium against a page
// served on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_util.h"
#include "base/json.h"
#include "base/process.h"
#include "base/test_support.h"
#include "browser/testing/fixture_http_server.h"

namespace vexa {
namespace {

const std::string kCli = VEXA_BIN_DIR "/research-cli";
const std::string kArticle = VEXA_TEST_DATA_DIR "/article.html";

TEST(ResearchCli, MarkdownConvertsStandardInput) {
  base::ProcessOptions options;
  options.input = *base::readFile(kArticle);
  auto run = base::runProcess({kCli, "markdown"}, options);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exitCode, 0) << run->err;
  EXPECT_EQ(json::parse(run->out),
            json({{"title", "Kettle guide"},
                  {"markdown", "# Choosing a kettle\n\nA good kettle boils a litre of water in under three minutes.\n\n"
                               "Stainless steel bodies keep their looks longer than plastic ones.\n\n"
                               "We use cookies to give you the best experience."}}));
}

TEST(ResearchCli, ReadPrintsEveryStepOfOneSession) {
  testing::FixtureHttpServer site(VEXA_TEST_DATA_DIR);
  testing::ScopedTempHome home;
  base::ProcessOptions options;
  // Headless whatever display the test runs beside, no model in this home,
  // and a temporary folder of the test's own to find the profile left in.
  auto temporary = home.path() / "tmp";
  std::filesystem::create_directories(temporary);
  options.extraEnv = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"TMPDIR", temporary.string()}};
  options.timeout = std::chrono::seconds(110);
  std::string url = site.url("/article.html");
  auto run = base::runProcess({kCli, "read", url, "--intent", "kettle boiling speed"}, options);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exitCode, 0) << run->err;
  json steps = json::parse(run->out);

  EXPECT_EQ(steps["start"]["status"], "started");
  EXPECT_EQ(steps["start"]["intent"], "kettle boiling speed");
  EXPECT_EQ(steps["navigate"],
            json({{"status", "navigated"}, {"path", url}, {"new_tab", false}, {"title", "Kettle guide"}, {"url", url}}));
  EXPECT_EQ(steps["tabs"], json({{"tabs", {{{"url", url}, {"title", "Kettle guide"}}}}, {"count", 1}}));
  EXPECT_EQ(steps["content"],
            json({{"title", "Kettle guide"},
                  {"url", url},
                  {"paragraph_count", 2},
                  {"content", "A good kettle boils a litre of water in under three minutes.\n\n"
                              "Stainless steel bodies keep their looks longer than plastic ones."}}));
  EXPECT_EQ(steps["end"]["status"], "ended");
  // The browser's own singleton folder may stay there; the profile may not.
  std::string left;
  for (const auto& entry : std::filesystem::directory_iterator(temporary))
    if (entry.path().filename().string().starts_with("research-cli-")) left += entry.path().string();
  EXPECT_EQ(left, "") << "the private profile outlived the command";
}

}  // namespace
}  // namespace vexa
