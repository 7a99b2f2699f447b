#pragma once
// A browser session's network activity: the requests of its connection in
// flight and the time of the latest one, the main frame's document request
// and how it ended, and, while a recording runs, the bursts of requests that
// go to the action log. The counts and the main document live on the
// session's state queue; a burst lives on a queue of its own, whose tasks
// write the action log off the event path. The event handlers only post.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/serial_queue.h"
#include "browser/session_link.h"

namespace vexa {

// What the session hands its network activity. Only the main frame's
// document speaks for the page, so the requests ask which frame that is.
struct ActivityLink {
  SessionLink session;
  // Called on the state queue: the main frame's id, once the session knows it.
  std::function<std::optional<std::string>()> mainFrameId;
};

class NetworkActivity {
 public:
  using Clock = std::chrono::system_clock;

  explicit NetworkActivity(ActivityLink link);
  NetworkActivity(const NetworkActivity&) = delete;
  NetworkActivity& operator=(const NetworkActivity&) = delete;

  // A connection the session prepares: the requests of the previous one will
  // never report their end here, so the count starts again.
  void attach(CDPClient& client);

  // Blocks until no request has started or ended for quietMs, at least
  // minWaitMs after the call, or maxMs have passed; answers
  // {"reason": "idle" | "timeout", "elapsed_ms", "inflight"}.
  json waitForIdle(int minWaitMs, int quietMs, int maxMs = 1500);
  // Ends the open burst now and returns once its row is written. Never from the burst queue.
  void flushBurst();

  // What the network said of the main frame's document since a navigation
  // last forgot it: the status of its response, or the text of its failure.
  struct MainDocument {
    std::optional<int> status;
    std::optional<std::string> errorText;
  };
  MainDocument mainDocument();
  // Before a navigation: the document requests seen so far no longer speak;
  // the first one to come does, until the navigation's loader is followed.
  void forgetMainDocument();
  // The navigation just issued, by the loader its reply named: from now on
  // only that loader's document speaks, so a request of a navigation it
  // replaced, aborted by it, never passes for the page's failure.
  void followNavigation(const std::string& loaderId);
  // When the main frame's latest document request began: a navigation under way.
  Clock::time_point lastDocumentRequestAt();

  // A document request of the main frame and what the network said of it.
  struct DocumentRequest {
    std::string requestId;
    std::optional<std::string> loaderId;
    std::optional<int> status;
    std::optional<std::string> errorText;
  };
  struct State {
    int64_t inflightRequests = 0;
    // Since the session began, redirects not counted again: the requests
    // that carry the page's own work (PageActivity::pageRequests), those a
    // timer of the page sent again as it had before (its polls, beacons and
    // keep-alives, counted apart), and the main frame's document requests.
    uint64_t pageRequestsSent = 0;
    uint64_t routineRequestsSent = 0;
    uint64_t documentRequestsSent = 0;
    // What the timers' requests seen so far were sent from (timerRequestKey).
    std::set<std::string> timerRequestKeys;
    Clock::time_point lastNetworkActivity{};
    Clock::time_point lastMainDocumentRequestAt{};
    // Since the evidence was last forgotten: the main frame's document
    // requests that may still speak, in order of arrival, and the loader of
    // the navigation issued, once its reply named one.
    std::vector<DocumentRequest> documentRequests;
    std::optional<std::string> navigationLoaderId;
    // The request that speaks for the page, and what the network said of it.
    std::optional<std::string> mainDocRequestId;
    std::optional<int> mainDocStatus;
    std::optional<std::string> mainDocErrorText;
  };
  // Runs body(State&) on the session's state queue and answers what it returns.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return link_.session.stateQueue.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }

 private:
  static constexpr double kBurstQuietGap = 1.5;
  // The open burst; touched only on burstQueue_.
  struct Burst {
    std::optional<double> burstStartT;
    std::optional<double> burstLastEventT;
    std::optional<std::string> burstFirstURL;
    std::optional<std::string> burstFirstRequestId;
    std::optional<int> burstPrimaryStatus;
    int burstRequestCount = 0;
    std::vector<std::string> burstAPICalls;
    uint64_t burstSettleGeneration = 0;  // a pending end of the burst runs only while this is unchanged
  };

  void postState(std::function<void(State&)> body);
  template <class F>
  auto withBurst(F&& body) -> std::invoke_result_t<F&, Burst&> {
    return burstQueue_.sync([&]() -> std::invoke_result_t<F&, Burst&> { return body(burst_); });
  }
  void postBurst(std::function<void(Burst&)> body);
  void postBurstAfter(base::SerialQueue::Clock::duration delay, std::function<void(Burst&)> body);

  static void countPageRequest(State& s, const std::string& timerKey);
  static void recordDocumentRequest(State& s, const std::string& requestId, const std::optional<std::string>& loaderId);
  static DocumentRequest* documentRequest(State& s, const std::string& requestId);
  static const DocumentRequest* speaker(const State& s);
  static void electMainDocument(State& s);
  void onRequestWillBeSent(const json& params);
  void onLoadingFinished(const json& params);
  void onLoadingFailed(const json& params);
  void onResponseReceived(const json& params);
  void noteBurstRequest(const json& params);
  void noteBurstRequestEnd();
  void noteBurstResponse(const std::string& requestId, int status);
  void burstRequestStarted(Burst& burst, std::optional<std::string> url, std::optional<std::string> requestId,
                           bool listed, double t);
  void burstRequestEnded(Burst& burst, double t);
  static void burstResponseStatus(Burst& burst, const std::string& requestId, int status);
  void scheduleBurstSettle(Burst& burst);
  static void finishBurst(Burst& burst);

  ActivityLink link_;
  State state_;  // only on link_.session.stateQueue
  Burst burst_;  // only on burstQueue_
  // Declared last, so it stops before the burst it touches goes.
  base::SerialQueue burstQueue_{"vexa.cdp.burst"};
};

}  // namespace vexa
