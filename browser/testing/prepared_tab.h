#pragma once
// For browser tests: a session prepared on a fresh tab of a headless
// Chromium, and a plain load of a URL in it, until the navigation
// operations exist to do both.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "browser/cdp_bridge.h"
#include "browser/cdp_client.h"
#include "browser/testing/headless_chromium.h"

namespace vexa::testing {

struct PreparedTab {
  std::shared_ptr<CDPBridge> session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  std::shared_ptr<CDPClient> client = std::make_shared<CDPClient>();
  std::string targetId;
};

inline Result<PreparedTab> prepareNewTab(const HeadlessChromium& browser) {
  CDPClient control;
  if (!control.connect(browser.browserWebSocketURL())) return Error{"no browser connection"};
  PreparedTab tab;
  tab.targetId = control.send("Target.createTarget", json{{"url", "about:blank"}}).value("targetId", "");
  if (tab.targetId.empty()) return Error{"no new tab"};
  std::string url;
  for (const auto& target : CDPClient::fetchTargets(browser.port()))
    if (target.value("id", "") == tab.targetId) url = target.value("webSocketDebuggerUrl", "");
  if (url.empty() || !tab.client->connect(url)) return Error{"no tab connection"};
  tab.session->withState([&](CDPBridge::State& s) {
    s.client = tab.client;
    s.currentTargetId = tab.targetId;
  });
  tab.session->agentWorld().prepareConnection(tab.client);
  return tab;
}

// Clears what a navigation records, navigates, and waits for the main
// frame's "load" (an error page has one too). False on time-out. The load is
// caught as its event arrives: on a page with subframes later lifecycle
// events follow within milliseconds, so the latest one recorded may already
// have moved past it.
inline bool loadInTab(PreparedTab& tab, const std::string& url,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  tab.session->networkActivity().forgetMainDocument();
  tab.session->agentWorld().withState([](AgentWorld::State& s) { s.mainFrame.lifecycleEvent.clear(); });
  struct Loads {
    std::mutex lock;
    std::vector<std::string> frames;
  };
  auto loads = std::make_shared<Loads>();
  tab.client->on("Page.lifecycleEvent", [weak = std::weak_ptr<Loads>(loads)](const json& params) {
    auto seen = weak.lock();
    if (!seen || params.value("name", "") != "load") return;
    std::lock_guard hold(seen->lock);
    seen->frames.push_back(params.value("frameId", ""));
  });
  std::string frame = tab.client->send("Page.navigate", json{{"url", url}}).value("frameId", "");
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard hold(loads->lock);
      for (const auto& loaded : loads->frames)
        if (loaded == frame) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace vexa::testing
