#pragma once
// For gtest suites of the scripts that run in pages of scripted browsers:
// the suite's headless Chromium stands in as the scripted browser (see
// ChromiumScriptedBrowser), with each test's fresh tab in front.
#include <memory>
#include <string>

#include "browser/testing/chromium_page_test.h"
#include "browser/testing/chromium_scripted_browser.h"
#include "platform/platform.h"

namespace vexa::testing {

class ScriptedPageTest : public ChromiumPageTest {
 protected:
  explicit ScriptedPageTest(std::filesystem::path fixtures = {}) : ChromiumPageTest(std::move(fixtures)) {}

  void SetUp() override {
    ChromiumPageTest::SetUp();
    if (HasFatalFailure()) return;
    scripted_ = std::make_shared<ChromiumScriptedBrowser>(*browser_);
    scripted_->setFrontTab(tab_->targetId);
    installed_.emplace(scripted_);
  }
  void TearDown() override {
    installed_.reset();
    ChromiumPageTest::TearDown();
  }

  // Opens a page of the fixture server as the user would, with no agent in it.
  void open(const std::string& path) { ASSERT_TRUE(loadDocument(*tab_->client, pages_.url(path))) << path; }
  void openHtml(const std::string& path, const std::string& html) {
    pages_.addRoute(path, "text/html; charset=utf-8", html);
    open(path);
  }

  std::shared_ptr<ChromiumScriptedBrowser> scripted_;
  std::optional<platform::ScopedBackend<platform::ScriptedBrowser>> installed_;
};

}  // namespace vexa::testing
