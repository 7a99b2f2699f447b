#pragma once
// A browser session's network capture: the requests and responses of the
// session's connection between a start and a stop. The capture follows the
// session to every connection it prepares while it runs. Its records live on
// the session's state queue; the event handlers only post to it.
#include <memory>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "browser/session_link.h"

namespace vexa {

// What the web rows ask of the automation browser's network capture; their
// tests hand in a fake.
class NetworkRecording {
 public:
  virtual ~NetworkRecording() = default;
  virtual json start() = 0;
  virtual json stop() = 0;
};

class NetworkCapture final : public NetworkRecording {
 public:
  explicit NetworkCapture(SessionLink link);
  NetworkCapture(const NetworkCapture&) = delete;
  NetworkCapture& operator=(const NetworkCapture&) = delete;

  json start() override;
  json stop() override;
  // A connection the session prepares: while a capture runs, it records there too.
  void follow(const std::shared_ptr<CDPClient>& client);

  struct State {
    std::vector<json> events;
    bool isCapturing = false;
    // The connections that carry the capture handlers, one pair each.
    std::vector<std::weak_ptr<CDPClient>> clients;
  };
  // Runs body(State&) on the session's state queue and answers what it returns.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return link_.stateQueue.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }

 private:
  void attachHandlers(const std::shared_ptr<CDPClient>& client);
  // Never blocks: the record joins the capture later, in order.
  void record(json event);

  SessionLink link_;
  State state_;  // only on link_.stateQueue
};

}  // namespace vexa
