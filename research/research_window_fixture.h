#pragma once
// For the research tests on a real headless Chromium: one browser and one
// loopback site per suite, and a fresh research window over a fresh
// coordinator for each test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "browser/cdp_client.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "research/cdp_research_browser.h"
#include "research/research_coordinator.h"

namespace vexa::research::testing {

inline std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

class ResearchWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<vexa::testing::FixtureHttpServer>();
    // Two names of one loopback site, the one inside the other, as a site
    // and its www. host are.
    vexa::testing::HeadlessChromium::Options options;
    options.extraArguments = {"--host-resolver-rules=MAP site.test 127.0.0.1, MAP www.site.test 127.0.0.1"};
    auto started = vexa::testing::HeadlessChromium::start(options);
    ASSERT_TRUE(started) << started.error();
    chromium_ = std::make_unique<vexa::testing::HeadlessChromium>(std::move(*started));
    connection_ = std::make_shared<CDPClient>();
    ASSERT_TRUE(connection_->connect(chromium_->browserWebSocketURL()));
  }
  static void TearDownTestSuite() {
    connection_.reset();
    chromium_.reset();
    site_.reset();
  }
  void SetUp() override {
    if (!connection_ || !connection_->isConnected()) GTEST_SKIP() << "no browser";
    // A navigation answers once its page has loaded; the limit only bounds a
    // page that never does, so a loaded machine never cuts a load short.
    window_ = std::make_unique<CDPResearchBrowser>(connection_, std::chrono::seconds(30));
  }
  void TearDown() override {
    coordinator_.reset();
    window_.reset();
  }

  ResearchCoordinator& coordinator(EmbeddingEngine& engine) {
    coordinator_ = std::make_unique<ResearchCoordinator>(*window_, engine);
    return *coordinator_;
  }
  ResearchCoordinator& coordinator() { return coordinator(unloaded_); }

  // A tab of the browser's default context, outside any research window.
  static std::shared_ptr<CDPClient> defaultContextTab(const std::string& url) {
    json created = connection_->send("Target.createTarget", json{{"url", "about:blank"}});
    auto tab = connection_->attachToTarget(created.value("targetId", ""));
    if (!tab) return nullptr;
    if (!vexa::testing::loadDocument(**tab, url)) return nullptr;
    return *tab;
  }
  // The loopback site under one of its names.
  static std::string siteURL(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(site_->port()) + path;
  }
  static json evaluate(CDPClient& tab, const std::string& expression) {
    return tab.send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}})["result"]["value"];
  }

  static inline std::unique_ptr<vexa::testing::FixtureHttpServer> site_;
  static inline std::unique_ptr<vexa::testing::HeadlessChromium> chromium_;
  static inline std::shared_ptr<CDPClient> connection_;
  // Never loaded, so never ready: the reading goes unranked.
  EmbeddingEngine unloaded_;
  std::unique_ptr<CDPResearchBrowser> window_;
  std::unique_ptr<ResearchCoordinator> coordinator_;
};

}  // namespace vexa::research::testing
