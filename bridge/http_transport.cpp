/*
 * Runs one HTTP call on the calling thread through libcurl and returns either a reply or an error,
 * not both. performHttpCall keeps a Transfer on its stack, and curl hands it to the callbacks as
 * their user pointer: they fill in the reply, pass body bytes on and watch the cancel flag. An
 * HTTP status such as 404 is still a reply; only a failed transfer gives an error.
 */
#include "bridge/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace vexa::bridge {
namespace {

struct Transfer {
  const std::function<void(std::string_view)>* onData;
  const std::atomic<bool>* cancelled;
  HttpReply reply;
};

bool isCancelled(const Transfer& t) { return t.cancelled && t.cancelled->load(); }

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Taking fewer bytes than offered makes curl stop with a write error. The check comes first so
  // that no chunk is handed on once the cancel is seen.
  if (isCancelled(*t)) return 0;
  if (*t->onData) (*t->onData)(std::string_view(data, n));
  else t->reply.body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // Each response starts with a status line, so the headers of an interim one, such as 100
  // Continue, are dropped and the last response's remain.
  if (line.rfind("HTTP/", 0) == 0) {
    t->reply.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view value = line.substr(colon + 1);
  auto first = value.find_first_not_of(" \t");
  auto last = value.find_last_not_of(" \t\r\n");
  t->reply.headers[name] = first == std::string_view::npos ? "" : std::string(value.substr(first, last - first + 1));
  return n;
}

// Called about once a second even while nothing arrives, which is what lets a
// cancel end an idle event stream.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return isCancelled(*static_cast<Transfer*>(user)) ? 1 : 0;
}

// Timeouts and both ways a cancel ends a transfer (write error, callback abort) take the default,
// so neither passes for an absent server.
bool isConnectionLevel(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

HttpOutcome performHttpCall(const HttpCall& call, const std::function<void(std::string_view)>& onData,
                            const std::atomic<bool>* cancelled) {
  // Runs once, on the first call; if it fails, every later call reports the client as unavailable.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  HttpOutcome outcome;
  CURL* c = initialised ? curl_easy_init() : nullptr;
  if (!c) {
    outcome.error = TransportError{false, false, "HTTP client unavailable"};
    return outcome;
  }
  Transfer transfer{&onData, cancelled, {}};
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  // Works with the next option: less than 1 byte per second over idleTimeout, 60 seconds by
  // default, fails the call.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(call.idleTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(call.totalTimeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  // Curl calls no progress function unless NOPROGRESS is turned off.
  if (cancelled) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  }
  if (call.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Curl keeps the pointer and copies nothing, so call.body must stay unchanged until the
    // transfer ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  // Without a value this removes the "Expect: 100-continue" curl may add to larger bodies, and the
  // wait for its answer.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : call.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.reply.status);
    outcome.reply = std::move(transfer.reply);
  } else {
    TransportError error;
    // Asked of the flag, since a cancel has no single curl code of its own.
    error.cancelled = isCancelled(transfer);
    error.connectionLevel = isConnectionLevel(code);
    error.description = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    outcome.error = std::move(error);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return outcome;
}

}  // namespace vexa::bridge
