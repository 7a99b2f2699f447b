// File upload on headless Chromium: the page's own listeners see the file,
// "~" paths, and the answers for a missing file, a missing element and an
// element that takes no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/test_paths.h"
#include "browser/testing/chromium_page_test.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/forms";

class FileUpload : public testing::ChromiumPageTest {
 protected:
  FileUpload() : ChromiumPageTest(kFixtures) {}
  void SetUp() override {
    ChromiumPageTest::SetUp();
    auto home = base::makeTempDir("vexa-upload-home-");
    ASSERT_TRUE(home);
    home_ = *home;
    const char* previous = std::getenv("HOME");
    previousHome_ = previous ? previous : "";
    ::setenv("HOME", home_.c_str(), 1);
    fs::create_directories(home_ / "Documents");
    ASSERT_TRUE(base::writeFileAtomically(home_ / "Documents" / "report.pdf", "%PDF-1.4\n", 0600));
    load("/upload.html");
  }
  void TearDown() override {
    ::setenv("HOME", previousHome_.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
    ChromiumPageTest::TearDown();
  }
  fs::path home_;
  std::string previousHome_;
};

// The browser dispatches input and change itself when the files change,
// and nothing when they stay the same: either way the page's listeners hear
// each event once per upload.
TEST_F(FileUpload, ThePageHearsEachEventOncePerUpload) {
  ASSERT_TRUE(base::writeFileAtomically(home_ / "Documents" / "notes.txt", "notes\n", 0600));
  struct Case {
    std::string selector;
    std::string path;
    std::string name;
  };
  const std::vector<Case> uploads = {
      {"[data-k=\"it's\"]", "~/Documents/report.pdf", "report.pdf"},
      {"#doc", "~/Documents/report.pdf", "report.pdf"},
      {"#doc", "~/Documents/notes.txt", "notes.txt"},
  };
  for (size_t i = 0; i < uploads.size(); ++i) {
    const Case& c = uploads[i];
    SCOPED_TRACE(c.selector + " " + c.path);
    json uploaded = session().input().uploadFile(c.selector, c.path);
    EXPECT_EQ(uploaded, json({{"status", "uploaded"},
                              {"selector", c.selector},
                              {"file", (home_ / "Documents" / c.name).string()},
                              {"transport", "cdp-dom"}}));
    EXPECT_EQ(mainWorld("document.getElementById('doc').files[0].name"), c.name);
    auto seen = mainWorld("seen").get<std::vector<std::string>>();
    ASSERT_EQ(seen.size(), 2 * (i + 1));
    std::vector<std::string> latest(seen.end() - 2, seen.end());
    std::sort(latest.begin(), latest.end());
    EXPECT_EQ(latest, (std::vector<std::string>{"change:" + c.name, "input:" + c.name}));
  }
}

TEST_F(FileUpload, FailuresNameWhatWasMissing) {
  std::string missing = (home_ / "Documents" / "gone.pdf").string();
  struct Case {
    std::string selector;
    std::string path;
    std::string error;  // the whole text, or its start when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"#doc", "~/Documents/gone.pdf", "File not found: " + missing},
      {"#nothing", "~/Documents/report.pdf", "Element not found: #nothing"},
      {"#a[[", "~/Documents/report.pdf", "Element not found: #a[["},
      {"#name", "~/Documents/report.pdf", "setFileInputFiles failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    std::string error = session().input().uploadFile(c.selector, c.path).value("error", "");
    if (c.error.ends_with(": ")) EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
    else EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(mainWorld("seen.length"), 0);
  // A folder passes the existence test; the browser decides the rest.
  EXPECT_FALSE(session().input().uploadFile("#doc", home_.string()).value("error", "").starts_with("File not found"));
}

}  // namespace
}  // namespace vexa
