#pragma once
// For gtest suites of page operations: one headless Chromium per suite, a
// fresh prepared tab per test, fixture pages from a folder or from routes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browser/cdp_bridge.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"

namespace vexa::testing {

class ChromiumPageTest : public ::testing::Test {
 protected:
  explicit ChromiumPageTest(std::filesystem::path fixtures = {}) : pages_(std::move(fixtures)) {}

  static void SetUpTestSuite() {
    auto started = HeadlessChromium::start();
    ASSERT_TRUE(started) << started.error();
    browser_ = new HeadlessChromium(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(browser_);
    auto tab = prepareNewTab(*browser_);
    ASSERT_TRUE(tab) << tab.error();
    tab_.emplace(std::move(*tab));
  }
  void TearDown() override {
    if (tab_) tab_->client->send("Page.close");
  }

  // Loads the path of the fixture server and scans it, so the session
  // records the page's URL and title as an agent's first look would.
  void load(const std::string& path) {
    ASSERT_TRUE(loadDocument(*tab_->client, pages_.url(path))) << path;
    json scanned = session().pageScans().pageSummary();
    ASSERT_EQ(scanned.value("status", ""), "scanned") << scanned.dump();
  }
  // In the page's own world, where its scripts and listeners live.
  json mainWorld(const std::string& expression) {
    return tab_->client->send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}})["result"]
        .value("value", json());
  }
  CDPBridge& session() { return *tab_->session; }
  // A click's answer without what the browser was seen to report, for the
  // tests that judge the rest of it whole.
  static json judged(json answer) {
    answer.erase("observed");
    return answer;
  }

  static inline HeadlessChromium* browser_ = nullptr;
  FixtureHttpServer pages_;
  std::optional<PreparedTab> tab_;
};

}  // namespace vexa::testing
