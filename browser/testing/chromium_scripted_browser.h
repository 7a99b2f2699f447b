#pragma once
// For tests and benchmarks of the scripts that run in pages of scripted
// browsers: a ScriptedBrowser over a real headless Chromium, reached with
// CDPClient. Its page targets, in the order the browser lists them, are the
// tabs of one window; the front tab is the one the test names, else the
// first. A run is one "Runtime.evaluate" in the page's main world whose
// value, returned by value, becomes the completion text: a string as it is,
// anything else as its JSON text, undefined as no result.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/cdp_client.h"
#include "browser/testing/headless_chromium.h"
#include "platform/scripted_browser.h"

namespace vexa::testing {

class ChromiumScriptedBrowser : public platform::ScriptedBrowser {
 public:
  using Failure = platform::ScriptFailure;

  explicit ChromiumScriptedBrowser(const HeadlessChromium& browser) : port_(browser.port()) {}

  void setFrontTab(std::string targetId) {
    std::lock_guard lock(mutex_);
    frontTarget_ = std::move(targetId);
  }

  Expected<std::string, Failure> runScript(platform::ScriptedBrowserKind, const std::string& script,
                                           const std::optional<std::string>& urlPattern,
                                           std::chrono::milliseconds timeout) override {
    auto pages = pageTargets();
    const json* target = nullptr;
    if (urlPattern && !urlPattern->empty()) {
      for (const auto& page : pages)
        if (page.value("url", "").find(*urlPattern) != std::string::npos) {
          target = &page;
          break;
        }
      if (!target) return Failure{Failure::Kind::noMatchingTab, "", std::nullopt};
    } else {
      if (pages.empty()) return Failure{Failure::Kind::noWindow, "", std::nullopt};
      target = &pages.front();
      std::string front = frontTarget();
      for (const auto& page : pages)
        if (page.value("id", "") == front) target = &page;
    }
    auto client = clientFor(*target);
    if (!client) return Failure{Failure::Kind::scriptError, "no connection to the tab", std::nullopt};
    json reply = client->send("Runtime.evaluate", json{{"expression", script}, {"returnByValue", true}}, timeout);
    if (auto error = reply.find("error"); error != reply.end()) {
      std::string text = error->is_string() ? error->get<std::string>() : error->dump();
      if (text.find("timed out") != std::string::npos) return Failure{Failure::Kind::timedOut, text, std::nullopt};
      return Failure{Failure::Kind::scriptError, text, std::nullopt};
    }
    if (auto details = reply.find("exceptionDetails"); details != reply.end()) {
      std::string text = details->value("text", "script error");
      if (details->contains("exception")) text = (*details)["exception"].value("description", text);
      return Failure{Failure::Kind::scriptError, text, -2700};
    }
    const json& result = reply.value("result", json::object());
    if (!result.contains("value") || result["value"].is_null()) return Failure{Failure::Kind::noResult, "", std::nullopt};
    const json& value = result["value"];
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (text.empty()) return Failure{Failure::Kind::noResult, "", std::nullopt};
    return text;
  }

  std::optional<std::vector<platform::ScriptedTab>> tabs(platform::ScriptedBrowserKind,
                                                         std::chrono::milliseconds) override {
    std::vector<platform::ScriptedTab> rows;
    int index = 0;
    for (const auto& page : pageTargets())
      rows.push_back({page.value("title", ""), page.value("url", ""), 1, ++index});
    return rows;
  }

  std::optional<std::string> frontTabURL(platform::ScriptedBrowserKind, std::chrono::milliseconds) override {
    auto pages = pageTargets();
    if (pages.empty()) return std::nullopt;
    std::string url = pages.front().value("url", "");
    std::string front = frontTarget();
    for (const auto& page : pages)
      if (page.value("id", "") == front) url = page.value("url", "");
    return url;
  }

 private:
  std::vector<json> pageTargets() {
    std::vector<json> pages;
    for (auto& target : CDPClient::fetchTargets(port_))
      if (target.value("type", "") == "page") pages.push_back(std::move(target));
    return pages;
  }
  std::string frontTarget() {
    std::lock_guard lock(mutex_);
    return frontTarget_;
  }
  // One connection per tab for the life of the layer, as a browser's
  // scripting bridge stays attached.
  std::shared_ptr<CDPClient> clientFor(const json& target) {
    std::string id = target.value("id", "");
    std::lock_guard lock(mutex_);
    auto& client = clients_[id];
    if (client && client->isConnected()) return client;
    client = std::make_shared<CDPClient>();
    if (!client->connect(target.value("webSocketDebuggerUrl", ""))) client.reset();
    return client;
  }

  uint16_t port_;
  std::mutex mutex_;  // guards frontTarget_ and clients_
  std::string frontTarget_;
  std::map<std::string, std::shared_ptr<CDPClient>> clients_;
};

}  // namespace vexa::testing
