#include "browser/network_activity.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/json_fields.h"
#include "recording/action_log.h"
#include "recording/recording_clock.h"

namespace vexa {
namespace {

constexpr size_t kMaxListedCalls = 32;
constexpr size_t kDocumentRequestsKept = 16;

bool isListedType(const std::string& type) { return type == "Document" || type == "XHR" || type == "Fetch"; }

// A request that carries the page's own work to a server, as against what the
// page draws with (images, styles, fonts, the browser's own icon fetch).
bool carriesPageWork(const std::string& type) {
  return isListedType(type) || type == "Ping" || type == "EventSource";
}

constexpr size_t kRoutineKeysKept = 512;

bool isTimer(const std::string& description) {
  return description == "setTimeout" || description == "setInterval" || description == "requestAnimationFrame" ||
         description == "requestIdleCallback";
}

// What makes a request one a timer of the page sends over and over (a poll,
// a beacon, a keep-alive): its document, method, type and address without
// the query, and the script frames that sent it and that set the timer, as
// the browser reports what started it. Empty for a request no timer sent.
std::string timerRequestKey(const json& params, const std::string& type) {
  const json* initiator = base::objectField(params, "initiator");
  const json* stack = initiator ? base::objectField(*initiator, "stack") : nullptr;
  const json* parent = stack ? base::objectField(*stack, "parent") : nullptr;
  auto description = parent ? base::textField(*parent, "description") : std::nullopt;
  if (!description || !isTimer(*description)) return "";
  const json* request = base::objectField(params, "request");
  std::string url = request ? base::textField(*request, "url").value_or("") : "";
  url = url.substr(0, url.find_first_of("?#"));
  std::string key = base::textField(params, "loaderId").value_or("") + " " +
                    (request ? base::textField(*request, "method").value_or("") : "") + " " + type + " " + url;
  auto framesOf = [](const json& part) {
    std::string text;
    const json* frames = base::anyField(part, "callFrames");
    if (!frames || !frames->is_array()) return text;
    for (const auto& frame : *frames)
      if (frame.is_object())
        text += " " + base::textField(frame, "functionName").value_or("") + "@" +
                base::textField(frame, "url").value_or("") + ":" +
                std::to_string(base::integerField(frame, "lineNumber").value_or(-1)) + ":" +
                std::to_string(base::integerField(frame, "columnNumber").value_or(-1));
    return text;
  };
  key += " |" + framesOf(*stack) + " <- " + *description + framesOf(*parent);
  return key;
}

}  // namespace

NetworkActivity::NetworkActivity(ActivityLink link) : link_(std::move(link)) {}

void NetworkActivity::attach(CDPClient& client) {
  withState([](State& s) { s.inflightRequests = 0; });
  auto handler = [this](void (NetworkActivity::*step)(const json&)) {
    return [this, step, alive = link_.session.lifetime()](const json& params) {
      if (auto held = alive.lock()) (this->*step)(params);
    };
  };
  client.on("Network.requestWillBeSent", handler(&NetworkActivity::onRequestWillBeSent));
  client.on("Network.loadingFinished", handler(&NetworkActivity::onLoadingFinished));
  client.on("Network.loadingFailed", handler(&NetworkActivity::onLoadingFailed));
  client.on("Network.responseReceived", handler(&NetworkActivity::onResponseReceived));
}

void NetworkActivity::postState(std::function<void(State&)> body) {
  link_.session.stateQueue.post([this, body = std::move(body)] { body(state_); });
}

void NetworkActivity::postBurst(std::function<void(Burst&)> body) {
  burstQueue_.post([this, body = std::move(body)] { body(burst_); });
}

void NetworkActivity::postBurstAfter(base::SerialQueue::Clock::duration delay, std::function<void(Burst&)> body) {
  burstQueue_.postAfter(delay, [this, body = std::move(body)] { body(burst_); });
}

// An event stamped before an idle wait began, but queued behind its start,
// must not move the activity time back before that start: hence the max.
void NetworkActivity::onRequestWillBeSent(const json& params) {
  auto at = Clock::now();
  std::string type = base::textField(params, "type").value_or("");
  std::optional<std::string> documentRequestId;
  if (type == "Document") documentRequestId = base::textField(params, "requestId");
  // A redirect goes on with the request that was already counted.
  bool fresh = !params.contains("redirectResponse");
  bool pageWork = carriesPageWork(type);
  std::string timerKey = fresh && pageWork && type != "Document" ? timerRequestKey(params, type) : "";
  postState([this, at, documentRequestId, fresh, pageWork, timerKey = std::move(timerKey),
             frameId = base::textField(params, "frameId"), loaderId = base::textField(params, "loaderId")](State& s) {
    s.inflightRequests += 1;
    s.lastNetworkActivity = std::max(s.lastNetworkActivity, at);
    if (fresh && pageWork) countPageRequest(s, timerKey);
    // Only the top frame's document speaks for the navigation, once that frame is known.
    auto mainFrameId = link_.mainFrameId();
    bool ofMainFrame = !mainFrameId || frameId == mainFrameId;
    if (!documentRequestId || !ofMainFrame) return;
    if (fresh) s.documentRequestsSent += 1;
    s.lastMainDocumentRequestAt = at;
    recordDocumentRequest(s, *documentRequestId, loaderId);
  });
  noteBurstRequest(params);
}

// A request a timer sends again, as it sent it before, is the page's own
// routine: it would have gone out whatever the agent did meanwhile.
void NetworkActivity::countPageRequest(State& s, const std::string& timerKey) {
  if (!timerKey.empty() && s.timerRequestKeys.contains(timerKey)) {
    s.routineRequestsSent += 1;
    return;
  }
  s.pageRequestsSent += 1;
  if (timerKey.empty()) return;
  if (s.timerRequestKeys.size() >= kRoutineKeysKept) s.timerRequestKeys.clear();
  s.timerRequestKeys.insert(timerKey);
}

void NetworkActivity::onLoadingFinished(const json&) {
  auto at = Clock::now();
  postState([at](State& s) {
    s.inflightRequests = std::max<int64_t>(0, s.inflightRequests - 1);
    s.lastNetworkActivity = std::max(s.lastNetworkActivity, at);
  });
  noteBurstRequestEnd();
}

void NetworkActivity::onLoadingFailed(const json& params) {
  auto at = Clock::now();
  postState([at, requestId = base::textField(params, "requestId"),
             errorText = base::textField(params, "errorText").value_or("")](State& s) {
    s.inflightRequests = std::max<int64_t>(0, s.inflightRequests - 1);
    s.lastNetworkActivity = std::max(s.lastNetworkActivity, at);
    if (auto* request = requestId ? documentRequest(s, *requestId) : nullptr) {
      request->errorText = errorText;
      electMainDocument(s);
    }
  });
  noteBurstRequestEnd();
}

void NetworkActivity::onResponseReceived(const json& params) {
  auto requestId = base::textField(params, "requestId");
  const json* response = base::objectField(params, "response");
  if (!requestId || !response) return;
  auto status = base::integerField(*response, "status");
  postState([requestId = *requestId, status](State& s) {
    if (auto* request = documentRequest(s, requestId)) {
      request->status = status ? std::optional<int>(static_cast<int>(*status)) : std::nullopt;
      electMainDocument(s);
    }
  });
  if (status) noteBurstResponse(*requestId, static_cast<int>(*status));
}

// The recording time is read as the event is handled, not when the burst queue gets to it.
void NetworkActivity::noteBurstRequest(const json& params) {
  auto t = RecordingClock::shared().elapsed();
  if (!t) return;
  const json* request = base::objectField(params, "request");
  auto url = request ? base::textField(*request, "url") : std::nullopt;
  bool listed = isListedType(base::textField(params, "type").value_or(""));
  postBurst([this, url = std::move(url), requestId = base::textField(params, "requestId"), listed,
             t = *t](Burst& burst) { burstRequestStarted(burst, url, requestId, listed, t); });
}

void NetworkActivity::noteBurstRequestEnd() {
  auto t = RecordingClock::shared().elapsed();
  if (!t) return;
  postBurst([this, t = *t](Burst& burst) { burstRequestEnded(burst, t); });
}

void NetworkActivity::noteBurstResponse(const std::string& requestId, int status) {
  postBurst([requestId, status](Burst& burst) { burstResponseStatus(burst, requestId, status); });
}

void NetworkActivity::burstRequestStarted(Burst& burst, std::optional<std::string> url,
                                          std::optional<std::string> requestId, bool listed, double t) {
  if (!burst.burstStartT) {
    burst.burstStartT = t;
    burst.burstFirstURL = url;
    burst.burstFirstRequestId = std::move(requestId);
    burst.burstPrimaryStatus.reset();
    burst.burstRequestCount = 0;
    burst.burstAPICalls.clear();
    ActionLog::shared().logNetBurstStart(url, t);
  }
  burst.burstRequestCount += 1;
  burst.burstLastEventT = t;
  if (listed && url && burst.burstAPICalls.size() < kMaxListedCalls) burst.burstAPICalls.push_back(*url);
  scheduleBurstSettle(burst);
}

void NetworkActivity::burstRequestEnded(Burst& burst, double t) {
  if (!burst.burstStartT) return;
  burst.burstLastEventT = t;
  scheduleBurstSettle(burst);
}

void NetworkActivity::burstResponseStatus(Burst& burst, const std::string& requestId, int status) {
  if (burst.burstFirstRequestId == requestId) burst.burstPrimaryStatus = status;
}

// The queue cannot cancel a delayed task, so each one carries the generation
// it was scheduled in and ends the burst only if no later one replaced it.
void NetworkActivity::scheduleBurstSettle(Burst& burst) {
  uint64_t generation = ++burst.burstSettleGeneration;
  postBurstAfter(std::chrono::duration_cast<base::SerialQueue::Clock::duration>(
                     std::chrono::duration<double>(kBurstQuietGap)),
                 [generation](Burst& b) {
                   if (b.burstSettleGeneration == generation) finishBurst(b);
                 });
}

void NetworkActivity::finishBurst(Burst& burst) {
  if (!burst.burstStartT) return;
  double last = burst.burstLastEventT.value_or(*burst.burstStartT);
  double duration = std::max(0.0, last - *burst.burstStartT);
  ActionLog::shared().logNetBurstEnd(burst.burstRequestCount, burst.burstAPICalls, burst.burstPrimaryStatus, last,
                                     duration);
  uint64_t generation = burst.burstSettleGeneration;
  burst = Burst{};
  burst.burstSettleGeneration = generation + 1;  // a settle task still pending finds nothing of its own
}

void NetworkActivity::flushBurst() {
  withBurst([](Burst& burst) { finishBurst(burst); });
}

json NetworkActivity::waitForIdle(int minWaitMs, int quietMs, int maxMs) {
  using namespace std::chrono;
  auto start = Clock::now();
  auto deadline = start + milliseconds(maxMs);
  withState([start](State& s) { s.lastNetworkActivity = start; });
  while (Clock::now() < deadline) {
    auto now = Clock::now();
    auto [lastActivity, inflight] =
        withState([](State& s) { return std::pair(s.lastNetworkActivity, s.inflightRequests); });
    if (now - start >= milliseconds(minWaitMs) && now - lastActivity >= milliseconds(quietMs))
      return json{{"reason", "idle"},
                  {"elapsed_ms", duration_cast<milliseconds>(now - start).count()},
                  {"inflight", inflight}};
    std::this_thread::sleep_for(milliseconds(10));
  }
  return json{{"reason", "timeout"}, {"elapsed_ms", maxMs},
              {"inflight", withState([](State& s) { return s.inflightRequests; })}};
}

NetworkActivity::MainDocument NetworkActivity::mainDocument() {
  return withState([](State& s) { return MainDocument{s.mainDocStatus, s.mainDocErrorText}; });
}

void NetworkActivity::forgetMainDocument() {
  withState([](State& s) {
    s.documentRequests.clear();
    s.navigationLoaderId.reset();
    s.mainDocRequestId.reset();
    s.mainDocStatus.reset();
    s.mainDocErrorText.reset();
  });
}

// A request of another loader, seen before this navigation's reply, can no
// longer speak, and is let go.
void NetworkActivity::followNavigation(const std::string& loaderId) {
  withState([&](State& s) {
    s.navigationLoaderId = loaderId;
    std::erase_if(s.documentRequests, [&](const DocumentRequest& r) { return r.loaderId != loaderId; });
    electMainDocument(s);
  });
}

// A redirect sends its request again under the same id. A navigation's
// request comes before its reply names its loader, so every request is kept
// until then; a page that keeps navigating itself gives up the oldest that
// does not speak.
void NetworkActivity::recordDocumentRequest(State& s, const std::string& requestId,
                                            const std::optional<std::string>& loaderId) {
  if (documentRequest(s, requestId)) return;
  if (s.documentRequests.size() >= kDocumentRequestsKept) {
    const DocumentRequest* speaking = speaker(s);
    auto silent = std::find_if(s.documentRequests.begin(), s.documentRequests.end(),
                               [&](const DocumentRequest& r) { return &r != speaking; });
    s.documentRequests.erase(silent);
  }
  DocumentRequest request;
  request.requestId = requestId;
  request.loaderId = loaderId;
  s.documentRequests.push_back(std::move(request));
  electMainDocument(s);
}

NetworkActivity::DocumentRequest* NetworkActivity::documentRequest(State& s, const std::string& requestId) {
  for (auto& request : s.documentRequests)
    if (request.requestId == requestId) return &request;
  return nullptr;
}

// The navigation issued speaks through its loader's document; where no reply
// named a loader (an endpoint that names none), the first document request does.
const NetworkActivity::DocumentRequest* NetworkActivity::speaker(const State& s) {
  for (const auto& request : s.documentRequests)
    if (!s.navigationLoaderId || request.loaderId == s.navigationLoaderId) return &request;
  return nullptr;
}

void NetworkActivity::electMainDocument(State& s) {
  const DocumentRequest* speaking = speaker(s);
  s.mainDocRequestId = speaking ? std::optional(speaking->requestId) : std::nullopt;
  s.mainDocStatus = speaking ? speaking->status : std::nullopt;
  s.mainDocErrorText = speaking ? speaking->errorText : std::nullopt;
}

NetworkActivity::Clock::time_point NetworkActivity::lastDocumentRequestAt() {
  return withState([](State& s) { return s.lastMainDocumentRequestAt; });
}

}  // namespace vexa
