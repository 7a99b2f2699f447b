/*
 * Turns the Network events of a DevTools connection into HAR entries. start registers the event
 * handlers, which change the shared tables under lock_. A request stays in pending_ under its id
 * until it finishes, fails or is redirected, then moves to entries_, so entries stand in
 * completion order. With includeContent the move waits for a body fetch on a separate queue, so a
 * caller that wants the bodies calls waitForBodies before stop. stop empties the tables, matches
 * the network's own header events to their hops and builds the JSON from its private snapshot.
 */
#include "browser/har_recorder.h"

#include <algorithm>
#include <cctype>

#include "base/concurrent_pool.h"
#include "base/crypto.h"
#include "base/date_text.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"

namespace vexa {
namespace {

using Headers = HARRecorder::Headers;

std::optional<double> number(const json& object, std::string_view key) { return base::numberField(object, key); }

std::string asciiUpper(std::string text) {
  // The cast to unsigned char matters: std::toupper is undefined for the negative values a plain
  // char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The prefix must already be in lower case, as only the piece is lowered: "Path=/x" matches
// "path=". A piece shorter than the prefix fails on the size test.
bool startsWithLower(const std::string& piece, std::string_view prefix) {
  return piece.size() >= prefix.size() && base::asciiLower(piece.substr(0, prefix.size())) == prefix;
}

// Each byte as the character of the same number.
std::string latin1ToUtf8(std::string_view bytes) {
  std::string text;
  // A byte becomes at most two, so twice the length is enough.
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      // Bytes from 0x80 up take two UTF-8 bytes, the top two bits in the first and the low six in
      // the second: 0xE9 gives 0xC0|0x03 = 0xC3 and 0x80|0x29 = 0xA9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// N separators give N+1 pieces, so an empty text gives one empty piece, or none with dropEmpty.
// Only pieces of zero length are dropped; one made of spaces stays.
std::vector<std::string> split(const std::string& text, char separator, bool dropEmpty) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!(dropEmpty && piece.empty())) pieces.push_back(std::move(piece));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

// Returns an owned string, since callers pass temporaries.
std::string trimmed(std::string_view text) { return std::string(base::trimmed(text)); }

// The first of the names that the map holds, as it is.
std::optional<std::string> header(const Headers& headers, std::initializer_list<const char*> names) {
  // The map compares names by exact case, so each accepted spelling has to be listed, and the
  // earlier one wins when both are present.
  for (const char* name : names)
    if (auto it = headers.find(name); it != headers.end()) return it->second;
  return std::nullopt;
}

// Clamped at zero because a timestamp missing from an event is stored as 0: a start at 100 and a
// response at 0 would otherwise give -100000 ms.
double millis(double seconds) { return std::max(0.0, seconds * 1000); }

}  // namespace

HARRecorder::HARRecorder(std::shared_ptr<CDPClient> client, bool includeContent)
    : client_(std::move(client)), includeContent_(includeContent), startedAt_(std::chrono::system_clock::now()) {}

void HARRecorder::start() {
  if (isRecording_) return;
  startedAt_ = std::chrono::system_clock::now();
  isRecording_ = true;
  // The sizes, 100 MiB in total and 10 MiB per resource, bound what the browser keeps of the
  // payloads for a later Network.getResponseBody.
  client_->send("Network.enable",
                json{{"maxTotalBufferSize", kMaxTotalBufferSize}, {"maxResourceBufferSize", kMaxResourceBufferSize}});
  // The client keeps its handlers for life: a start after a stop listens with those it has.
  if (std::exchange(listening_, true)) return;
  // Wraps a member function as an event callback. The weak pointer lets the recorder be destroyed
  // while the client still holds the callback, and an event that comes later is dropped. It needs
  // an owning shared_ptr: without one weak_from_this is empty and no event would be recorded.
  auto handler = [weak = weak_from_this()](void (HARRecorder::*step)(const json&)) {
    return [weak, step](const json& params) {
      if (auto self = weak.lock()) ((*self).*step)(params);
    };
  };
  client_->on("Network.requestWillBeSent", handler(&HARRecorder::onRequestWillBeSent));
  client_->on("Network.requestWillBeSentExtraInfo", handler(&HARRecorder::onRequestWillBeSentExtraInfo));
  client_->on("Network.responseReceived", handler(&HARRecorder::onResponseReceived));
  client_->on("Network.responseReceivedExtraInfo", handler(&HARRecorder::onResponseReceivedExtraInfo));
  client_->on("Network.dataReceived", handler(&HARRecorder::onDataReceived));
  client_->on("Network.loadingFinished", handler(&HARRecorder::onLoadingFinished));
  client_->on("Network.loadingFailed", handler(&HARRecorder::onLoadingFailed));
  client_->on("Network.requestServedFromCache", handler(&HARRecorder::onRequestServedFromCache));
}

std::string HARRecorder::stop() {
  // No "Network.disable": the connection's other users depend on the domain.
  isRecording_ = false;
  // Taken under the lock and turned into JSON outside it, so that writing a long recording does
  // not hold up the event handlers.
  std::vector<PendingRequest> snapshot;
  {
    std::lock_guard guard(lock_);
    // Requests still open follow the completed ones, in the string order of their ids. A body
    // fetch that ends after this finds no pending record, and finish drops its result.
    for (auto& [id, record] : pending_) entries_.push_back(std::move(record));
    pending_.clear();
    snapshot = std::exchange(entries_, {});
    // Runs after the open requests have joined the snapshot, so that they get their network
    // headers too, and before the lock is released, since it reads and clears the two header
    // tables.
    attachExtraInfo(snapshot);
  }
  json entries = json::array();
  for (const auto& record : snapshot) entries.push_back(harEntry(record));
  json document = {{"log",
                     {{"version", "1.2"},
                      {"creator", {{"name", "vexa-har-recorder"}, {"version", "0.1"}}},
                      {"browser", {{"name", "Chrome"}, {"version", ""}}},
                      {"pages", json::array()}}}};
  // Moved in, not listed above: an initializer list would copy every entry.
  document["log"]["entries"] = std::move(entries);
  try {
    // dump throws on a string that is not valid UTF-8; the caller then gets an empty string
    // instead of an exception.
    return document.dump(2);
  } catch (const std::exception&) {
    return {};
  }
}

template <class F>
void HARRecorder::withPending(const json& params, F change) {
  auto id = base::textField(params, "requestId");
  if (!id) return;
  // change runs with lock_ held and must not take it again, as std::mutex is not recursive. An
  // event for an id that is not pending changes nothing.
  std::lock_guard guard(lock_);
  if (auto it = pending_.find(*id); it != pending_.end()) change(it->second);
}

void HARRecorder::onRequestWillBeSent(const json& params) {
  auto id = base::textField(params, "requestId");
  const json* request = base::objectField(params, "request");
  if (!id || !request) return;
  // Filled before the lock is taken, so the parsing does not block the other handlers.
  PendingRequest record;
  record.requestId = *id;
  record.documentURL = base::textField(params, "documentURL").value_or("");
  record.method = base::textField(*request, "method").value_or("GET");
  record.url = base::textField(*request, "url").value_or("");
  const json* rawHeaders = base::objectField(*request, "headers");
  record.requestHeaders = stringHeaders(rawHeaders ? *rawHeaders : json());
  if (const json* entries = base::anyField(*request, "postDataEntries")) record.postData = postDataFromEntries(*entries);
  // The entries carry the raw bytes and are preferred; the plain text serves when there are none
  // or none of them decodes. An empty text still counts as present, which gives a bodySize of 0
  // instead of -1.
  if (!record.postData) record.postData = base::textField(*request, "postData");
  if (rawHeaders) {
    record.postDataMime = base::textField(*rawHeaders, "Content-Type");
    if (!record.postDataMime) record.postDataMime = base::textField(*rawHeaders, "content-type");
  }
  if (const json* initiator = base::objectField(params, "initiator"))
    record.initiatorType = base::textField(*initiator, "type").value_or("");
  record.resourceType = base::textField(params, "type").value_or("");
  // Wall time only dates the entry; durations come from the monotonic timestamp below. Without a
  // wall time the moment of handling stands in.
  record.wallTime = number(params, "wallTime").value_or(
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  record.startTs = number(params, "timestamp").value_or(0);

  const json* redirect = base::objectField(params, "redirectResponse");
  std::lock_guard guard(lock_);
  // A redirect keeps its request id: the hop before it ends here.
  if (auto it = pending_.find(*id); it != pending_.end()) {
    PendingRequest& previous = it->second;
    // The hop number is the index at which attachExtraInfo looks up the sent headers, so it has to
    // grow by one for each request under the same id.
    record.hop = previous.hop + 1;
    // The redirect's response arrives inside the next request's event, so that event's timestamp
    // ends the previous hop. With starts at 100.0 and 100.25 the hop gets a wait of 250 ms and a
    // receive of 0. A response already recorded is left as it is.
    if (!previous.responseStatus && redirect) {
      applyResponse(previous, *redirect);
      previous.receivedTs = record.startTs;
      previous.finishedTs = record.startTs;
    }
    // The earlier record is kept even when no redirect response came with the event; the
    // assignment below would otherwise overwrite it.
    entries_.push_back(std::move(previous));
  }
  pending_[*id] = std::move(record);
}

// A request's hops each send their headers once, in order; a response's
// headers also name its status, which keeps a hop answered from the cache
// (it sends none) from taking the next hop's.
void HARRecorder::attachExtraInfo(std::vector<PendingRequest>& records) {
  // Relies on the hops of one id standing in order in records, which holds because each hop enters
  // entries_ before its successor becomes pending.
  for (auto& record : records) {
    if (auto sent = sentExtraInfo_.find(record.requestId);
        sent != sentExtraInfo_.end() && record.hop < static_cast<int>(sent->second.size()))
      record.sentHeaders = sent->second[record.hop];
    if (auto received = receivedExtraInfo_.find(record.requestId); received != receivedExtraInfo_.end()) {
      auto& responses = received->second;
      for (auto it = responses.begin(); it != responses.end(); ++it) {
        // Skipped only when both statuses are known and differ. With 302 and 200 stored, a hop of
        // status 200 passes over the first and takes the second; a record without a status takes
        // the first one left.
        if (it->first && record.responseStatus && it->first != record.responseStatus) continue;
        record.receivedHeaders = std::move(it->second);
        // Erased so that the next hop cannot take the same headers. The erase invalidates the
        // iterator, so the loop has to end here.
        responses.erase(it);
        break;
      }
    }
  }
  // What found no hop is dropped, so that it cannot attach to a request of the next recording.
  sentExtraInfo_.clear();
  receivedExtraInfo_.clear();
}

void HARRecorder::onRequestWillBeSentExtraInfo(const json& params) {
  auto id = base::textField(params, "requestId");
  if (!id) return;
  const json* headers = base::objectField(params, "headers");
  std::lock_guard guard(lock_);
  // Stored without looking at pending_, as the event may precede its request. An event without
  // headers still adds an empty map, which keeps the positions in step with the hop numbers.
  sentExtraInfo_[*id].push_back(stringHeaders(headers ? *headers : json()));
}

void HARRecorder::onResponseReceived(const json& params) {
  const json* response = base::objectField(params, "response");
  if (!response) return;
  // The lambda may capture by reference because withPending runs it before returning.
  withPending(params, [&](PendingRequest& r) {
    applyResponse(r, *response);
    r.receivedTs = number(params, "timestamp").value_or(0);
  });
}

void HARRecorder::onResponseReceivedExtraInfo(const json& params) {
  auto id = base::textField(params, "requestId");
  if (!id) return;
  const json* headers = base::objectField(params, "headers");
  std::lock_guard guard(lock_);
  // The status stays optional: headers without one can go to a hop of any status.
  receivedExtraInfo_[*id].emplace_back(base::integerField(params, "statusCode"),
                                       stringHeaders(headers ? *headers : json()));
}

void HARRecorder::onDataReceived(const json& params) {
  withPending(params, [&](PendingRequest& r) {
    // Data comes in several events, so both counts add up: bodyBytes becomes the content size,
    // encodedBytes the response's bodySize.
    r.bodyBytes += base::integerField(params, "dataLength").value_or(0);
    r.encodedBytes += base::integerField(params, "encodedDataLength").value_or(0);
  });
}

void HARRecorder::onLoadingFinished(const json& params) {
  auto id = base::textField(params, "requestId");
  if (!id) return;
  double timestamp = number(params, "timestamp").value_or(0);
  double encoded = number(params, "encodedDataLength").value_or(0);
  // Without content there is nothing to wait for, and the record is completed in the handler
  // itself.
  if (!includeContent_) {
    finish(*id, timestamp, encoded, std::nullopt);
    return;
  }
  // The body's reply comes on the delivery thread this handler runs on: wait for it elsewhere.
  queue_.post([weak = weak_from_this(), id = *id, timestamp, encoded] {
    // A queued fetch does not keep the recorder alive; if it is gone by now, there is no record
    // left to complete.
    auto self = weak.lock();
    if (!self) return;
    // Blocks this queue for up to kBodyTimeout, so bodies are fetched one after another. The
    // record stays pending meanwhile. A reply without a body still completes it, only without
    // text.
    json reply = self->client_->send("Network.getResponseBody", json{{"requestId", id}}, kBodyTimeout);
    self->finish(id, timestamp, encoded, reply);
    // Never the recorder's last owner here: its queue cannot stop from its own thread.
    base::postConcurrent(base::Priority::utility, [last = std::move(self)] {});
  });
}

void HARRecorder::finish(const std::string& requestId, double timestamp, double encodedDataLength,
                         const std::optional<json>& body) {
  std::lock_guard guard(lock_);
  auto it = pending_.find(requestId);
  // Happens for an id that was never seen, or when stop emptied the table during the body fetch.
  if (it == pending_.end()) return;
  PendingRequest& r = it->second;
  r.finishedTs = timestamp;
  // The total is used only when no data event counted any bytes: 7 bytes counted stay 7 even if
  // the total says 99.
  if (r.encodedBytes == 0) r.encodedBytes = static_cast<int64_t>(encodedDataLength);
  if (body && body->is_object() && body->contains("body")) {
    std::string text = base::textField(*body, "body").value_or("");
    // An empty body sets neither field, so the entry's content has no text member.
    if (!text.empty()) {
      if (base::booleanField(*body, "base64Encoded").value_or(false))
        r.bodyBase64 = std::move(text);
      else
        r.bodyText = std::move(text);
    }
  }
  // r refers into the map, so it is moved out before the erase ends its life.
  entries_.push_back(std::move(r));
  pending_.erase(it);
}

void HARRecorder::onLoadingFailed(const json& params) {
  auto id = base::textField(params, "requestId");
  if (!id) return;
  std::lock_guard guard(lock_);
  auto it = pending_.find(*id);
  if (it == pending_.end()) return;
  // finishedTs stays unset, which makes harEntry measure the duration up to the failure. No body
  // is requested.
  it->second.failedTs = number(params, "timestamp").value_or(0);
  it->second.errorText = base::textField(params, "errorText").value_or("");
  entries_.push_back(std::move(it->second));
  pending_.erase(it);
}

void HARRecorder::onRequestServedFromCache(const json& params) {
  // Only marks the record; it stays pending until its finish or failure.
  withPending(params, [](PendingRequest& r) { r.fromCache = true; });
}

void HARRecorder::applyResponse(PendingRequest& r, const json& response) {
  r.responseStatus = base::integerField(response, "status");
  r.responseStatusText = base::textField(response, "statusText");
  const json* headers = base::objectField(response, "headers");
  r.responseHeaders = stringHeaders(headers ? *headers : json());
  r.responseMime = base::textField(response, "mimeType");
  auto protocol = base::textField(response, "protocol");
  // "http/1.1" becomes "HTTP/1.1" and "h2" becomes "H2". Left unset without a protocol, so that
  // harEntry can apply its default.
  r.httpVersion = protocol ? std::optional(asciiUpper(*protocol)) : std::nullopt;
  r.remoteIP = base::textField(response, "remoteIPAddress");
  r.remotePort = base::integerField(response, "remotePort");
  const json* timing = base::objectField(response, "timing");
  r.timing = timing ? std::optional(*timing) : std::nullopt;
}

Headers HARRecorder::stringHeaders(const json& value) {
  Headers headers;
  if (!value.is_object()) return headers;
  // Values that are not strings are kept as their JSON text: 5 becomes "5" and true becomes
  // "true".
  for (const auto& [name, v] : value.items()) headers[name] = v.is_string() ? v.get<std::string>() : v.dump();
  return headers;
}

std::optional<std::string> HARRecorder::postDataFromEntries(const json& value) {
  if (!value.is_array() || value.empty()) return std::nullopt;
  std::string bytes;
  for (const auto& element : value) {
    auto encoded = base::textField(element, "bytes");
    // Elements without bytes, or whose base64 does not decode, are skipped and the rest still
    // joined.
    if (!encoded) continue;
    if (auto decoded = base::base64DecodeStrict(*encoded)) bytes += *decoded;
  }
  if (bytes.empty()) return std::nullopt;
  // Checked on the joined bytes, not per element, so a character split across two elements
  // survives. Other bytes are read as Latin-1, because the JSON writer accepts only UTF-8.
  return base::isValidUtf8(bytes) ? bytes : latin1ToUtf8(bytes);
}

json HARRecorder::headerList(const Headers& headers) {
  json list = json::array();
  // Repeated headers arrive as one value joined by newlines and become one item each: "a\nb" gives
  // two. An empty value still gives one item.
  for (const auto& [name, value] : headers)
    for (const auto& piece : split(value, '\n', false)) list.push_back(json{{"name", name}, {"value", piece}});
  return list;
}

json HARRecorder::queryList(const std::string& url) {
  json list = json::array();
  auto parts = url::parse(url);
  if (!parts || !parts->query) return list;
  // A parameter without a value, like "flag", is listed with an empty one.
  for (const auto& item : url::queryItems(*parts->query))
    list.push_back(json{{"name", item.name}, {"value", item.value.value_or("")}});
  return list;
}

json HARRecorder::requestCookies(const Headers& headers) {
  json cookies = json::array();
  auto value = header(headers, {"Cookie", "cookie"});
  if (!value || value->empty()) return cookies;
  for (const auto& piece : split(*value, ';', true)) {
    // Leading equals signs are skipped, so "=d=e" gives d with value e. The next one ends the
    // name, and later ones belong to the value. Pieces without a name, an equals sign or a value,
    // like "c" and "f=", are left out.
    size_t start = piece.find_first_not_of('=');
    if (start == std::string::npos) continue;
    size_t equals = piece.find('=', start);
    if (equals == std::string::npos || equals + 1 >= piece.size()) continue;
    cookies.push_back(json{{"name", trimmed(piece.substr(start, equals - start))},
                           {"value", trimmed(piece.substr(equals + 1))}});
  }
  return cookies;
}

json HARRecorder::responseCookies(const Headers& headers) {
  json cookies = json::array();
  auto value = header(headers, {"Set-Cookie", "set-cookie"});
  if (!value || value->empty()) return cookies;
  // One cookie per line; a line that parseSetCookie rejects is left out without affecting the
  // others.
  for (const auto& line : split(*value, '\n', false))
    if (auto cookie = parseSetCookie(line)) cookies.push_back(std::move(*cookie));
  return cookies;
}

std::optional<json> HARRecorder::parseSetCookie(const std::string& line) {
  std::vector<std::string> pieces;
  // Trimmed first, because attributes usually follow "; " and the prefix tests below start at the
  // first character.
  for (const auto& piece : split(line, ';', true)) pieces.push_back(trimmed(piece));
  if (pieces.empty()) return std::nullopt;
  size_t equals = pieces[0].find('=');
  if (equals == std::string::npos) return std::nullopt;
  // Splits at the first equals sign, so "s=a=b" gives the name s and the value a=b.
  json cookie = {{"name", pieces[0].substr(0, equals)}, {"value", pieces[0].substr(equals + 1)}};
  // Attribute names match in any case while their values keep theirs. A repeated attribute
  // overwrites the earlier one, and others such as SameSite are ignored. The offsets 5, 7 and 8
  // are the prefix lengths.
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    std::string lower = base::asciiLower(piece);
    if (startsWithLower(piece, "path="))
      cookie["path"] = piece.substr(5);
    else if (startsWithLower(piece, "domain="))
      cookie["domain"] = piece.substr(7);
    else if (startsWithLower(piece, "expires="))
      cookie["expires"] = piece.substr(8);
    else if (lower == "httponly")
      cookie["httpOnly"] = true;
    else if (lower == "secure")
      cookie["secure"] = true;
  }
  return cookie;
}

std::optional<json> HARRecorder::postDataObject(const PendingRequest& r) {
  // An empty body gives no postData member, though harEntry still reports its bodySize as 0.
  if (!r.postData || r.postData->empty()) return std::nullopt;
  return json{{"mimeType", r.postDataMime.value_or("application/octet-stream")}, {"text", *r.postData}};
}

json HARRecorder::harEntry(const PendingRequest& r) {
  // The headers the network reported sending are preferred, as they include what the browser
  // added, such as cookies.
  const Headers& requestHeaders = r.sentHeaders ? *r.sentHeaders : r.requestHeaders;
  // Static, so that the reference below has something lasting to bind to when there was no
  // response.
  static const Headers none;
  const Headers& responseHeaders = r.receivedHeaders ? *r.receivedHeaders : r.responseHeaders ? *r.responseHeaders : none;
  // The best end known: finish, failure, response, or the start itself, which gives an open
  // request a time of 0.
  double end = r.finishedTs ? *r.finishedTs : r.failedTs ? *r.failedTs : r.receivedTs ? *r.receivedTs : r.startTs;
  double time = millis(end - r.startTs);
  double wait = r.receivedTs ? millis(*r.receivedTs - r.startTs) : 0;
  // What remains after the wait. A start at 100.25, response at 100.5 and finish at 101.0 give
  // time 750, wait 250 and receive 500.
  double receive = std::max(0.0, time - wait);
  std::string httpVersion = r.httpVersion.value_or("HTTP/1.1");

  // Built member by member: an initializer list would copy every nested list once more.
  json request = json::object();
  request["method"] = r.method;
  request["url"] = r.url;
  request["httpVersion"] = httpVersion;
  request["headers"] = headerList(requestHeaders);
  request["queryString"] = queryList(r.url);
  request["cookies"] = requestCookies(requestHeaders);
  // In HAR, -1 means that the size is not known.
  request["headersSize"] = -1;
  // Counts the bytes of the stored UTF-8 text, so a body converted from Latin-1 counts longer than
  // what was sent.
  request["bodySize"] = r.postData ? static_cast<int64_t>(r.postData->size()) : int64_t{-1};
  if (auto postData = postDataObject(r)) request["postData"] = std::move(*postData);

  json content = json::object();
  content["size"] = r.bodyBytes;
  content["mimeType"] = r.responseMime.value_or("");
  // The body stays in base64 as received, and the encoding member tells readers to decode it.
  if (r.bodyBase64) {
    content["text"] = *r.bodyBase64;
    content["encoding"] = "base64";
  } else if (r.bodyText) {
    content["text"] = *r.bodyText;
  }
  json response = json::object();
  // Status 0 marks a request that got no response.
  response["status"] = r.responseStatus.value_or(0);
  response["httpVersion"] = httpVersion;
  response["headers"] = headerList(responseHeaders);
  response["cookies"] = responseCookies(responseHeaders);
  response["content"] = std::move(content);
  response["headersSize"] = -1;
  response["bodySize"] = r.encodedBytes;
  if (r.responseStatusText && !r.responseStatusText->empty()) response["statusText"] = *r.responseStatusText;
  // Copied as the server sent it, so it may be a relative URL.
  if (auto location = header(responseHeaders, {"location", "Location"}); location && !location->empty())
    response["redirectURL"] = *location;
  if (r.errorText && !r.errorText->empty()) response["_error"] = *r.errorText;

  auto wallTime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(r.wallTime)));
  json entry = json::object();
  entry["startedDateTime"] = base::internetDateTimeMillis(wallTime);
  entry["time"] = time;
  entry["request"] = std::move(request);
  entry["response"] = std::move(response);
  entry["cache"] = json::object();
  json timings = json::object();
  // Sending is not measured apart; its time is part of the wait.
  timings["send"] = 0;
  timings["wait"] = wait;
  timings["receive"] = receive;
  entry["timings"] = std::move(timings);
  // HAR reserves names with a leading underscore for custom fields.
  entry["_resourceType"] = r.resourceType;
  entry["_initiator"] = r.initiatorType;
  entry["_fromCache"] = r.fromCache;
  if (r.remoteIP) entry["serverIPAddress"] = *r.remoteIP;
  return entry;
}

}  // namespace vexa
