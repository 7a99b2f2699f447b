// The coordinator's own rules over a scripted window: what it asks the
// window for, and what it answers when the window cannot do it.
#include "research/research_coordinator.h"

#include <gtest/gtest.h>

#include "base/log_capture.h"

namespace vexa {
namespace {

// A window without a browser: it records what the coordinator asks for and answers with the values
// a test has set. The tests change those values between calls to play out a failure.
class ScriptedWindow : public ResearchBrowser {
 public:
  bool opens = true;
  std::vector<std::vector<std::string>> openings;
  std::vector<std::string> markers;  // of each navigation
  // Left at its default, this counts as a successful load, as the first navigations below rely on.
  NavigationAnswer navigation;
  // Answers every script, including the title script that navigate runs. Its address has no host,
  // so a navigation keeps the marker of the URL it was asked for.
  ScriptAnswer script{ScriptAnswer::Kind::value, "{\"title\":\"T\",\"url\":\"about:blank\"}"};
  int closings = 0;

  bool openWindow(const std::vector<std::string>& urls) override {
    openings.push_back(urls);
    return opens;
  }
  void closeWindow() override { ++closings; }
  NavigationAnswer navigate(const std::string& marker, const std::string&, bool) override {
    markers.push_back(marker);
    return navigation;
  }
  std::vector<Tab> listTabs(const std::string&) override { return {}; }
  ScriptAnswer runScript(const std::string&, const std::string&, const json&) override { return script; }
  std::optional<std::string> findTab(const std::string&) override { return std::nullopt; }
  NavigationAnswer navigateTab(const std::string&, const std::string&) override { return navigation; }
  std::vector<std::string> openPages(const std::optional<std::string>&, const std::vector<std::string>& urls,
                                     std::chrono::milliseconds) override {
    return std::vector<std::string>(urls.size());
  }
  ScriptAnswer runScriptInTab(const std::string&, const std::string&) override { return script; }
};

// The coordinator keeps references to the window and the engine, so it is declared last: built
// after them and destroyed before them.
class Coordinator : public ::testing::Test {
 protected:
  ScriptedWindow window_;
  EmbeddingEngine engine_;
  ResearchCoordinator research_{window_, engine_};
};

TEST_F(Coordinator, OpensTheResearchTabAndNumberedTabs) {
  testing::LogCapture log;
  ASSERT_TRUE(research_.openWindow(3));
  // A count of zero still opens the marker tab, while the log repeats the number asked for.
  ASSERT_TRUE(research_.openWindow(0));
  EXPECT_EQ(window_.openings,
            (std::vector<std::vector<std::string>>{
                {"about:blank#vexa-research", "about:blank#vexa-tab1", "about:blank#vexa-tab2"},
                {"about:blank#vexa-research"}}));
  EXPECT_TRUE(log.contains("[research] Opened incognito window with 3 tabs"));
  EXPECT_TRUE(log.contains("[research] Opened incognito window with 0 tabs"));
}

TEST_F(Coordinator, AWindowThatCannotOpenStartsNothing) {
  window_.opens = false;
  EXPECT_EQ(research_.start("kettles"), json({{"error", "failed to open incognito Chrome window"}}));
  EXPECT_FALSE(research_.isActive());
  EXPECT_FALSE(research_.intent());
  EXPECT_FALSE(research_.currentTabUrl());
  // Closing without a session returns early, so the window sees no close request.
  research_.closeWindow();
  EXPECT_EQ(window_.closings, 0);
}

TEST_F(Coordinator, MarkersFollowHostsOrWholeURLs) {
  ASSERT_EQ(research_.start("kettles")["status"], "started");
  // The page reports about:blank, which has no host: the marker of the URL stays.
  EXPECT_EQ(research_.navigate("about:blank", false)["title"], "T");
  EXPECT_EQ(research_.currentTabUrl(), "about:blank");
  // A new tab's marker joins the tracked list; the current marker stays about:blank, which the
  // last check relies on.
  research_.navigate("https://shop.example/a?b=1", true);
  EXPECT_EQ(research_.trackedTabUrls(), std::vector<std::string>{"shop.example"});

  // The third navigation fails, so the browser's reason must appear in the error and the current
  // marker must not move to gone.example.
  window_.navigation = {ResearchBrowser::NavigationAnswer::Kind::failed, "net::ERR_NAME_NOT_RESOLVED", ""};
  EXPECT_EQ(research_.navigate("https://gone.example/", false),
            json({{"error", "navigation failed: net::ERR_NAME_NOT_RESOLVED"}}));
  EXPECT_EQ(research_.currentTabUrl(), "about:blank");
  // These are the markers each navigation started from. The second and third are equal because
  // neither the new tab nor the failure changed the current one.
  EXPECT_EQ(window_.markers, (std::vector<std::string>{"about:blank#vexa-research", "about:blank", "about:blank"}));
}

}  // namespace
}  // namespace vexa
