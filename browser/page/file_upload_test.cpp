// File upload on headless Chromium: the page's own listeners see the file,
// "~" paths, and the answers for a missing file, a missing element and an
// element that takes no file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "browser/testing/chromium_page_test.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
const char* const kFixtures = VEXA_TEST_DATA_DIR "/../page/testdata/forms";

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

TEST_F(FileUpload, ThePageSeesTheFileAsIfTheUserPickedIt) {
  json uploaded = session().uploadFile("[data-k=\"it's\"]", "~/Documents/report.pdf");
  EXPECT_EQ(uploaded, json({{"status", "uploaded"},
                            {"selector", "[data-k=\"it's\"]"},
                            {"file", (home_ / "Documents" / "report.pdf").string()},
                            {"transport", "cdp-dom"}}));
  EXPECT_EQ(mainWorld("document.getElementById('doc').files[0].name"), "report.pdf");
  // Our notification, through a selector with a quote, comes last: change, then input.
  auto seen = mainWorld("seen").get<std::vector<std::string>>();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
            (std::vector<std::string>{"change:report.pdf", "input:report.pdf"}));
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
    std::string error = session().uploadFile(c.selector, c.path).value("error", "");
    if (c.error.ends_with(": ")) EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
    else EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(mainWorld("seen.length"), 0);
  // A folder passes the existence test; the browser decides the rest.
  EXPECT_FALSE(session().uploadFile("#doc", home_.string()).value("error", "").starts_with("File not found"));
}

}  // namespace
}  // namespace vexa
