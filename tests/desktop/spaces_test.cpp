// The space manager on a private X server: with openbox and four desktops,
// checked against what wmctrl reads and does on the same display; and on a
// bare server, where there is no window manager to ask.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "base/test_paths.h"
#include "platform/linux/x11_spaces.h"
#include "platform/platform.h"
#include "recording/space_manager.h"
#include "tests/desktop/desktop_session.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

std::string wmctrl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"wmctrl"};
  argv.insert(argv.end(), args.begin(), args.end());
  base::ProcessOptions options;
  options.timeout = std::chrono::seconds(20);
  auto out = base::runProcess(argv, options);
  return out && out->exitCode == 0 ? out->out : std::string();
}

// wmctrl -l: the desktop index (-1 for sticky) of each window, by title.
std::map<std::string, std::pair<std::string, int>> windowsByTitle() {
  std::map<std::string, std::pair<std::string, int>> out;
  std::istringstream lines(wmctrl({"-l"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, host, title;
    int desktop = 0;
    fields >> id >> desktop >> host;
    std::getline(fields >> std::ws, title);
    out[title] = {id, desktop};
  }
  return out;
}

// wmctrl -d: the number of desktops and the index of the current one.
std::pair<int, int> desktops() {
  std::istringstream lines(wmctrl({"-d"}));
  int count = 0, current = -1;
  for (std::string line; std::getline(lines, line); ++count) {
    std::istringstream fields(line);
    std::string index, mark;
    fields >> index >> mark;
    if (mark == "*") current = std::stoi(index);
  }
  return {count, current};
}

template <class Probe>
bool eventually(Probe probe) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return probe();
}

bool listed(const json& windows, const std::string& title) {
  for (const auto& w : windows)
    if (w["title"] == title && w["app"] == "ColourWindow") return true;
  return false;
}

class SpacesOnOpenboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = testing::DesktopSession::start();
    ASSERT_TRUE(desktop) << desktop.error();
    desktop_ = std::move(*desktop);
    wmctrl({"-n", "4"});
    ASSERT_TRUE(eventually([] { return desktops() == std::pair{4, 0}; })) << wmctrl({"-d"});
    for (const char* title : {"Alpha", "Beta"}) {
      auto app = desktop_->launch(
          {vexa::testing::binDir() + "/colour_window", title, "3366cc", "200", "150", "40", "40"}, "ready");
      ASSERT_TRUE(app) << app.error();
      pids_[title] = app->pid();
      apps_.push_back(std::move(*app));
    }
    ASSERT_TRUE(eventually([] { return windowsByTitle().count("Beta") && windowsByTitle().count("Alpha"); }));
    // Beta on the second desktop, put there by wmctrl, not by us.
    wmctrl({"-i", "-r", windowsByTitle()["Beta"].first, "-t", "1"});
    ASSERT_TRUE(eventually([] { return windowsByTitle()["Beta"].second == 1; })) << wmctrl({"-l"});
  }

  void TearDown() override {
    for (auto& app : apps_) testing::DesktopSession::stop(app);
  }

  std::unique_ptr<testing::DesktopSession> desktop_;
  platform::ScopedBackend<platform::Spaces> backend_{std::make_shared<platform::X11Spaces>()};
  std::vector<base::Subprocess> apps_;
  std::map<std::string, pid_t> pids_;
  SpaceManager& manager_ = SpaceManager::shared();
};

TEST_F(SpacesOnOpenboxTest, ListingPutsWindowsWhereTheWindowManagerHasThem) {
  json listing = manager_.listSpaces();
  ASSERT_EQ(listing["total"], 4) << listing.dump();
  EXPECT_EQ(listing["current_space"], 1);
  EXPECT_EQ(manager_.spaceCount(), 4);
  auto byTitle = windowsByTitle();
  for (const char* title : {"Alpha", "Beta"}) {
    int space = byTitle[title].second + 1;
    for (const auto& record : listing["spaces"]) {
      EXPECT_EQ(record["space_id"], record["space"]);
      EXPECT_EQ(listed(record["windows"], title), record["space"] == space) << title << " " << record.dump();
    }
  }
  // Beta sits on a desktop that is not shown; Alpha is in view.
  EXPECT_TRUE(manager_.hasOffScreenWindow(pids_["Beta"]));
  EXPECT_FALSE(manager_.hasOffScreenWindow(pids_["Alpha"]));
}

TEST_F(SpacesOnOpenboxTest, SwitchMoveAndNewSpaceReachTheWindowManager) {
  EXPECT_EQ(manager_.switchToSpace(3)["status"], "ok");
  EXPECT_TRUE(eventually([] { return desktops().second == 2; })) << wmctrl({"-d"});
  EXPECT_EQ(manager_.switchToSpace(1)["status"], "ok");
  ASSERT_TRUE(eventually([] { return desktops().second == 0; })) << wmctrl({"-d"});

  // Only Alpha is on screen, so the lookup by application finds it.
  json moved = manager_.moveWindow("colourwindow", 4, true);
  EXPECT_EQ(moved["status"], "ok") << moved.dump();
  EXPECT_EQ(moved["window"], "Alpha");
  EXPECT_TRUE(eventually([] { return windowsByTitle()["Alpha"].second == 3 && desktops().second == 3; }))
      << wmctrl({"-l"}) << wmctrl({"-d"});

  json created = manager_.createSpace();
  EXPECT_EQ(created["status"], "ok") << created.dump();
  EXPECT_TRUE(eventually([] { return desktops().first == 5; })) << wmctrl({"-d"});
  EXPECT_TRUE(eventually([&] { return manager_.spaceCount() == 5; }));
}

TEST(SpacesWithoutWindowManagerTest, TheScreenIsTheOneSpaceAndRequestsAreRefused) {
  auto desktop = testing::DesktopSession::start(false);
  ASSERT_TRUE(desktop) << desktop.error();
  platform::ScopedBackend<platform::Spaces> backend{std::make_shared<platform::X11Spaces>()};
  auto app = (*desktop)->launch(
      {vexa::testing::binDir() + "/colour_window", "Lonely", "cc3366", "200", "150", "40", "40"}, "ready");
  ASSERT_TRUE(app) << app.error();
  auto& manager = SpaceManager::shared();

  json listing = manager.listSpaces();
  EXPECT_EQ(listing["total"], 1) << listing.dump();
  EXPECT_EQ(listing["current_space"], 1);
  ASSERT_EQ(listing["spaces"].size(), 1u);
  EXPECT_FALSE(listing["spaces"][0].contains("space_id"));
  EXPECT_TRUE(listed(listing["spaces"][0]["windows"], "Lonely")) << listing.dump();
  EXPECT_EQ(manager.switchToSpace(2), (json{{"error", "failed to create keyboard event"}}));
  EXPECT_EQ(manager.createSpace(), (json{{"error", "failed to create keyboard event"}}));
  testing::DesktopSession::stop(*app);
}

// One connection serves the backend's calls; a server that goes away must
// neither end the process nor leave the backend answering from the old one.
TEST(SpacesAcrossServersTest, ANewServerIsReachedAfterTheOldOneWentAway) {
  platform::ScopedBackend<platform::Spaces> backend{std::make_shared<platform::X11Spaces>()};
  auto& manager = SpaceManager::shared();
  int display = 0;
  {
    auto desktop = testing::DesktopSession::start();
    ASSERT_TRUE(desktop) << desktop.error();
    display = (*desktop)->display();
    // Asked again until the window manager, still starting, takes it.
    ASSERT_TRUE(eventually([&] {
      wmctrl({"-n", "3"});
      return manager.spaceCount() == 3;
    })) << manager.listSpaces().dump();
  }

  // The server is gone and nothing listens on its display.
  ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  json alone = manager.listSpaces();
  EXPECT_EQ(alone["total"], 1) << alone.dump();
  EXPECT_EQ(alone["current_space"], -1);
  EXPECT_EQ(manager.switchToSpace(2), (json{{"error", "failed to create keyboard event"}}));

  auto desktop = testing::DesktopSession::start();
  ASSERT_TRUE(desktop) << desktop.error();
  ASSERT_TRUE(eventually([] {
    wmctrl({"-n", "2"});
    return desktops().first == 2;
  })) << wmctrl({"-d"});
  EXPECT_EQ(manager.spaceCount(), 2) << manager.listSpaces().dump();
  EXPECT_EQ(manager.switchToSpace(2)["status"], "ok");
  EXPECT_TRUE(eventually([] { return desktops().second == 1; })) << wmctrl({"-d"});
}

}  // namespace
}  // namespace vexa
