/*
 * Checks the download listing on a session that never connects, folder setting against a scripted
 * browser, and one real attachment download in Chromium. The listing test writes the folder
 * straight into the session state, because setting it the usual way needs a connection. Tests that
 * use ~ first take a temporary home, so that nothing lands in the real one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file_util.h"
#include "base/paths.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/scripted_session.h"
#include "browser/testing/slow_start.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary that closes at the end of its statement, so the time is set after the
// last write and is not overwritten by it.
void touch(const fs::path& path, const std::string& bytes, std::chrono::hours age) {
  std::ofstream(path) << bytes;
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(Downloads, ListingAndSummary) {
  auto session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  auto& downloads = session->downloads();
  EXPECT_EQ(downloads.list(),
            json({{"files", json::array()}, {"dir", nullptr}, {"note", "no downloads dir configured"}}));

  auto dir = *base::makeTempDir("vexa-downloads-");
  auto setDir = [&](const fs::path& path) { downloads.withState([&](Downloads::State& s) { s.directory = path; }); };
  // A folder that is set but not on disk lists nothing, keeps its path in dir, and has no note or
  // count.
  setDir(dir / "missing");
  EXPECT_EQ(downloads.list(), json({{"files", json::array()}, {"dir", (dir / "missing").string()}}));

  setDir(dir);
  json empty = downloads.list();
  EXPECT_EQ(empty["count"], 0);
  json result = json::object();
  downloads.addToSummary(result);
  EXPECT_FALSE(result.contains("downloads")) << "an empty folder adds nothing";

  // The ages fix the order: 1, 2, 3 and 4 hours give new.csv, SHOUT.CRDOWNLOAD, old.pdf, unpacked.
  // The hidden and the partial file, aged 0, would come first if they were not skipped.
  touch(dir / "old.pdf", "12345", 3h);
  touch(dir / "new.csv", "12", 1h);
  touch(dir / ".hidden", "x", 0h);
  touch(dir / "partial.zip.crdownload", "x", 0h);
  touch(dir / "SHOUT.CRDOWNLOAD", "abc", 2h);
  fs::create_directory(dir / "unpacked");
  touch(dir / "unpacked" / "inner.txt", "inner", 0h);
  // Set last, because creating inner.txt renews the folder's own time.
  fs::last_write_time(dir / "unpacked", fs::file_time_type::clock::now() - 4h);

  json listing = downloads.list();
  std::vector<std::pair<std::string, int64_t>> seen;
  for (const auto& file : listing["files"]) seen.emplace_back(file["name"], file["bytes"]);
  // The upper-case name stays, as the extension is compared exactly, and the subfolder counts as
  // one entry of 0 bytes without its contents.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{
                      {"new.csv", 2}, {"SHOUT.CRDOWNLOAD", 3}, {"old.pdf", 5}, {"unpacked", 0}}));
  EXPECT_EQ(listing["count"], 4);
  EXPECT_EQ(listing["dir"], dir.string());
  EXPECT_EQ(listing["files"][0]["path"], (dir / "new.csv").string());
  // Whole seconds ending in Z: 10 characters of date, T, 8 of time and Z make 20.
  EXPECT_EQ(listing["files"][0]["modified"].get<std::string>().size(), 20u);
  downloads.addToSummary(result);
  EXPECT_EQ(result["downloads"], listing["files"]);
  fs::remove_all(dir);
}

TEST(Downloads, ASessionWithoutAConnectionStoresNothing) {
  testing::ScopedTempHome home;
  CDPBridge session(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  EXPECT_EQ(session.downloads().setDirectory("~/x"), json({{"error", "CDP not connected"}}));
  // The connection is checked before the folder is made, so the refusal leaves nothing on disk.
  EXPECT_FALSE(fs::exists(home.path() / "x"));
  EXPECT_FALSE(session.downloads().directory());
}

// A folder the browser cannot save into would lose every download sent
// there: the call names it and why, and the session and the browser keep the
// folder set before.
TEST(Downloads, AFolderThatCannotBeMadeKeepsTheEarlierOne) {
  testing::ScopedTempHome home;
  testing::ScriptedSession scripted;
  auto& downloads = scripted.session->downloads();
  const fs::path kept = home.path() / "Fetched";
  ASSERT_EQ(downloads.setDirectory("~/Fetched"), json({{"ok", true}, {"dir", kept.string()}}));
  std::ofstream(home.path() / "notes.txt") << "x";

  const std::string file = (home.path() / "notes.txt").string();
  // The reason after the last colon is the system's error text; ~ is already expanded in the path
  // the refusal names.
  const std::pair<std::string, std::string> cases[] = {
      {"/proc/no-such/dir", "cannot create download folder /proc/no-such/dir: No such file or directory"},
      {"~/notes.txt", "cannot create download folder " + file + ": Not a directory"},
      {"~/notes.txt/inner", "cannot create download folder " + file + "/inner: Not a directory"},
  };
  for (const auto& [dir, refusal] : cases) {
    EXPECT_EQ(downloads.setDirectory(dir), json({{"error", refusal}})) << dir;
    EXPECT_EQ(downloads.directory(), kept) << dir;
  }
  // The one command is from the first call: a refused folder fails before anything is sent.
  EXPECT_EQ(scripted.commandsNamed("Browser.setDownloadBehavior"), 1u);
  EXPECT_EQ(downloads.setDirectory(std::nullopt), json({{"ok", true}, {"dir", kept.string()}}));
}

// The automation browser launched over the pipe on a profile under a
// temporary home, and a page that answers with an attachment.
TEST(DownloadsOnChromium, AnAttachmentDownloadLandsInTheFolderSet) {
  // Declared first, so destroyed last: the session and its browser profile are done with before
  // the home goes.
  testing::ScopedTempHome home;
  testing::FixtureHttpServer site;
  site.addRoute("/report.csv", {.contentType = "text/csv",
                                .body = "a,b\n1,2\n",
                                .headers = {{"Content-Disposition", "attachment; filename=\"report.csv\""}}});
  auto session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  json launched = testing::launchAllowingSlowStart(*session);
  ASSERT_EQ(launched.value("status", ""), "launched") << launched.dump();
  std::string firstTab = launched["target_id"];
  fs::path first = base::supportDir() / "downloads" / firstTab.substr(0, 8);
  EXPECT_TRUE(fs::is_directory(first)) << "launch sets the default folder";

  json set = session->downloads().setDirectory("~/Fetched");
  fs::path folder = home.path() / "Fetched";
  EXPECT_EQ(set, json({{"ok", true}, {"dir", folder.string()}}));
  EXPECT_EQ(session->downloads().setDirectory(std::nullopt), set) << "without a path the folder is only reported";

  session->tabs().navigateAndSummarize(site.url("/report.csv"));
  std::optional<std::string> content;
  // Up to 200 tries 50 ms apart, about 10 seconds for the download to finish.
  for (int i = 0; i < 200 && !content; ++i) {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() != ".crdownload") content = base::readFile(entry.path());
    // An empty file may still be waiting for its bytes, so it does not end the wait.
    if (!content || content->empty()) content.reset(), std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(content, "a,b\n1,2\n");
  session->launcher().terminate();
}

}  // namespace
}  // namespace vexa
