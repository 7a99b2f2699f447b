#pragma once
// The traffic of one DevTools connection as an HTTP Archive (1.2): the
// Network events paired per request id into one record per request (one per
// hop of a redirect chain), written out as entries when recording stops.
//
// The recorder shares its connection: it never switches the Network domain
// off, since the session's own network tracking runs on the same domain.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/serial_queue.h"
#include "browser/cdp_client.h"

namespace vexa {

class HARRecorder : public std::enable_shared_from_this<HARRecorder> {
 public:
  using Headers = std::map<std::string, std::string>;

  // One request, or one hop of a redirect chain.
  struct PendingRequest {
    std::string requestId;
    int hop = 0;  // redirects before this request under the same id
    std::string documentURL;
    std::string method = "GET";
    std::string url;
    Headers requestHeaders;
    std::optional<std::string> postData;
    std::optional<std::string> postDataMime;
    std::string initiatorType;
    std::string resourceType;
    double wallTime = 0;  // seconds since 1970
    double startTs = 0;   // the browser's monotonic seconds
    std::optional<Headers> sentHeaders;
    std::optional<int64_t> responseStatus;
    std::optional<std::string> responseStatusText;
    std::optional<Headers> responseHeaders;
    std::optional<Headers> receivedHeaders;
    std::optional<std::string> responseMime;
    std::optional<std::string> httpVersion;
    std::optional<std::string> remoteIP;
    std::optional<int64_t> remotePort;
    std::optional<json> timing;
    std::optional<double> receivedTs;
    int64_t bodyBytes = 0;
    int64_t encodedBytes = 0;
    std::optional<double> finishedTs;
    std::optional<double> failedTs;
    std::optional<std::string> errorText;
    bool fromCache = false;
    std::optional<std::string> bodyBase64;
    std::optional<std::string> bodyText;
  };

  static constexpr int64_t kMaxTotalBufferSize = 104857600;
  static constexpr int64_t kMaxResourceBufferSize = 10485760;
  static constexpr std::chrono::seconds kBodyTimeout{5};

  // Held by a shared pointer: the handlers hold the recorder weakly.
  HARRecorder(std::shared_ptr<CDPClient> client, bool includeContent);
  HARRecorder(const HARRecorder&) = delete;
  HARRecorder& operator=(const HARRecorder&) = delete;

  // Enables the Network domain and listens; a second start while recording
  // does nothing, and a start after a stop listens with the handlers it has.
  void start();
  // The HAR document as UTF-8 JSON, pretty-printed; empty when it cannot be
  // written. Both tables are emptied; requests still open are written as
  // they stand.
  std::string stop();
  bool isRecording() const { return isRecording_; }
  // Blocks until the body fetches begun so far have ended.
  void waitForBodies() { queue_.drain(); }

  // The readers, pure functions of what the events carried.
  static void applyResponse(PendingRequest& record, const json& response);
  static Headers stringHeaders(const json& value);
  static std::optional<std::string> postDataFromEntries(const json& value);
  static json harEntry(const PendingRequest& record);
  static json headerList(const Headers& headers);
  static json queryList(const std::string& url);
  static json requestCookies(const Headers& headers);
  static json responseCookies(const Headers& headers);
  static std::optional<json> parseSetCookie(const std::string& line);
  static std::optional<json> postDataObject(const PendingRequest& record);

 private:
  void onRequestWillBeSent(const json& params);
  void attachExtraInfo(std::vector<PendingRequest>& records);  // under lock_
  void onRequestWillBeSentExtraInfo(const json& params);
  void onResponseReceived(const json& params);
  void onResponseReceivedExtraInfo(const json& params);
  void onDataReceived(const json& params);
  void onLoadingFinished(const json& params);
  void onLoadingFailed(const json& params);
  void onRequestServedFromCache(const json& params);
  void finish(const std::string& requestId, double timestamp, double encodedDataLength,
              const std::optional<json>& body);
  // Runs change on the pending record of the id, if there is one, under the lock.
  template <class F>
  void withPending(const json& params, F change);

  const std::shared_ptr<CDPClient> client_;
  const bool includeContent_;
  base::SerialQueue queue_{"com.vexa.har-recorder"};
  std::mutex lock_;  // guards the tables below
  std::map<std::string, PendingRequest> pending_;
  std::vector<PendingRequest> entries_;
  // The headers the network sent and received, per request id in the order
  // of its hops: these events may come before their request or after it has
  // moved on to its next hop, so they are matched to hops only at the stop.
  std::map<std::string, std::vector<Headers>> sentExtraInfo_;
  std::map<std::string, std::vector<std::pair<std::optional<int64_t>, Headers>>> receivedExtraInfo_;
  // Touched only by start and stop, which the owner does not run at once.
  bool isRecording_ = false;
  bool listening_ = false;
  std::chrono::system_clock::time_point startedAt_;
};

}  // namespace vexa
