#pragma once
// A browser session's emulation and request interception, on the current
// tab and on every connection the session takes while they are on. Patterns
// are plain substrings of the URL, case-sensitive; allow wins. The rules
// live on the session's state queue; paused requests are answered off the
// connection's delivery thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "browser/session_link.h"

namespace vexa {

// What the web rows ask of the automation browser's emulation and
// interception; their tests hand in a fake.
class PageEmulation {
 public:
  virtual ~PageEmulation() = default;
  virtual json setEmulation(std::optional<int64_t> width, std::optional<int64_t> height,
                            std::optional<double> deviceScaleFactor, const std::optional<std::string>& userAgent,
                            std::optional<bool> mobile) = 0;
  virtual json clearEmulation() = 0;
  virtual json setInterception(const std::vector<std::string>& block, const std::vector<std::string>& allow,
                               const std::map<std::string, std::string>& headers) = 0;
  virtual json clearInterception() = 0;
};

class EmulationControls final : public PageEmulation {
 public:
  // A device viewport an agent asked for.
  struct Viewport {
    int64_t width = 0;
    int64_t height = 0;
    std::optional<double> deviceScaleFactor;
    std::optional<bool> mobile;
  };

  explicit EmulationControls(SessionLink link);
  EmulationControls(const EmulationControls&) = delete;
  EmulationControls& operator=(const EmulationControls&) = delete;

  json setEmulation(std::optional<int64_t> width, std::optional<int64_t> height,
                    std::optional<double> deviceScaleFactor, const std::optional<std::string>& userAgent,
                    std::optional<bool> mobile) override;
  json clearEmulation() override;
  json setInterception(const std::vector<std::string>& block, const std::vector<std::string>& allow,
                       const std::map<std::string, std::string>& headers) override;
  json clearInterception() override;

  // Whether anything is emulated or intercepted, which a new tab's first
  // page must wait for.
  bool isOn();
  // A connection the session prepares gets what is on; the handler once per connection.
  void applyTo(const std::shared_ptr<CDPClient>& client);
  // Everything off, with nothing sent: the session let its tab go.
  void forget();

  struct State {
    bool emulationActive = false;
    std::vector<std::string> blockPatterns;
    std::vector<std::string> allowPatterns;
    std::map<std::string, std::string> headers;
    bool interceptEnabled = false;
    // What the session emulates, sent again to each connection it takes.
    std::optional<Viewport> viewport;
    std::optional<std::string> userAgent;
    // The connections that carry the paused-request handler.
    std::vector<std::weak_ptr<CDPClient>> interceptedClients;
  };
  // Runs body(State&) on the session's state queue and answers what it returns.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return link_.stateQueue.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }

 private:
  // The handler (once per connection) and "Fetch.enable"; the command's error, if any.
  std::optional<std::string> enableInterception(const std::shared_ptr<CDPClient>& client);
  void onRequestPaused(const std::weak_ptr<CDPClient>& connection, const json& params);
  void answerPausedRequest(const std::weak_ptr<CDPClient>& connection, const json& params);

  SessionLink link_;
  State state_;  // only on link_.stateQueue
};

}  // namespace vexa
