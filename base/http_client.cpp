/*
 * Carries out one HTTP request over libcurl and blocks until it ends. httpExchange turns the
 * request into options on a fresh handle, and the callbacks share a single Transfer on its stack,
 * where they collect the response or record why they stopped. Afterwards httpExchange reads that
 * record before it judges libcurl's own code, because a deliberate stop looks like an error there.
 * httpRequest is the plainer form, which keeps only a failure's text.
 */
#include "base/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "base/text.h"

namespace vexa::base {
namespace {

// Lives for one httpExchange; libcurl hands its address back to the callbacks. refusedStatus,
// refusal and stalled tell a deliberate stop from a failure of the network.
struct Transfer {
  const HttpRequest* request;
  CURL* curl;
  HttpResponse response;
  curl_off_t received = 0;
  long refusedStatus = 0;
  // Bytes moved so far either way, and when that last changed.
  curl_off_t moved = 0;
  // Starts when the transfer is set up, so time spent connecting counts as idle too.
  std::chrono::steady_clock::time_point lastMovement = std::chrono::steady_clock::now();
  bool stalled = false;
  std::optional<std::string> refusal{};
};

// The address libcurl is about to connect to, on the first hop and on every
// redirect: one the request refuses gets no socket.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->request->acceptAddress(address->addr)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype, address->protocol);
}

// The connection is open and nothing has been written on it yet.
int onConnected(void* user, char*, char*, int serverPort, int localPort) {
  auto* t = static_cast<Transfer*>(user);
  // The text is kept because libcurl would report only an aborted callback; httpExchange gives it
  // to the caller as the failure's description.
  t->refusal = t->request->vetConnection(localPort, serverPort);
  return t->refusal ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// A request without a flag cannot be cancelled.
bool isCancelled(const Transfer& t) { return t.request->cancelled && t.request->cancelled->load(); }

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR.
  if (isCancelled(*t)) return 0;
  // With onData the body goes to the reader piece by piece and response.body stays empty.
  if (t->request->onData) {
    if (!t->request->onData(std::string_view(data, n))) return 0;
  } else {
    t->response.body.append(data, n);
  }
  if (t->request->onProgress) {
    t->received += static_cast<curl_off_t>(n);
    // -1 means the length is unknown; the caller is told 0 instead.
    curl_off_t announced = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    t->request->onProgress(t->received, std::max<curl_off_t>(announced, 0));
  }
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a redirect or 100-continue came first
    return n;
  }
  // The empty line ends a header block, so the status is judged before any body is taken. Interim
  // 1xx answers and redirects about to be followed are passed over; a 3xx without a Location is
  // judged like any other status.
  if (trimmed(line, "\r\n").empty() && t->request->acceptStatus) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    bool followed = t->request->followRedirects && status >= 300 && status < 400 &&
                    t->response.headers.contains("location");
    if (status >= 200 && !followed && !t->request->acceptStatus(status)) {
      t->refusedStatus = status;
      return 0;
    }
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  // Lower-case names make lookups such as "location" above independent of the server's spelling. A
  // repeated header keeps its last value.
  t->response.headers[asciiLower(line.substr(0, colon))] = std::string(trimmed(line.substr(colon + 1), " \t\r\n"));
  return n;
}

// Called about once a second even while nothing arrives, which is what lets a
// cancel end an idle event stream, and a stall end a request on time (the
// library's own low-speed limit averages over several seconds).
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  if (isCancelled(*t)) return 1;
  auto now = std::chrono::steady_clock::now();
  // Movement either way counts, so a long upload does not look idle. An idleTimeout of 0 switches
  // the limit off.
  if (downloaded + uploaded != t->moved) {
    t->moved = downloaded + uploaded;
    t->lastMovement = now;
  } else if (t->request->idleTimeout.count() > 0 && now - t->lastMovement >= t->request->idleTimeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// Covers failures to reach the server or to keep the connection. A timeout is not among them and
// gives false.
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

bool isLoopbackHttpUrl(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1";
  if (!url.starts_with(prefix)) return false;
  url.remove_prefix(prefix.size());
  // The address must end here, so a longer one that merely begins with the same characters is
  // refused.
  return url.empty() || url.front() == ':' || url.front() == '/';
}

HttpOutcome failed(std::string description) { return {std::nullopt, HttpFailure{false, false, std::move(description)}}; }

}  // namespace

HttpOutcome httpExchange(const HttpRequest& request) {
  // A static initialiser runs once even when several threads arrive together, and its result is
  // kept for later calls.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return failed("HTTP client unavailable");
  if (request.loopbackOnly && !isLoopbackHttpUrl(request.url)) return failed("refused: not a loopback http URL");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return failed("HTTP client unavailable");
  Transfer transfer{&request, curl.get(), {}};
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  if (request.loopbackOnly) {
    // An empty proxy overrides the proxy variables of the environment, which could otherwise send
    // a local request elsewhere.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Empty offers every encoding libcurl was built with; the body is decoded before onBody sees
    // it.
    if (!request.onlyGivenHeaders) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  if (request.httpsOnly) {
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (request.webOnly) {
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (request.acceptAddress) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
  }
  if (request.vetConnection) {
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &transfer);
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connectTo(nullptr, curl_slist_free_all);
  // curl_slist_append returns the head of the list, which replaces the released one. libcurl does
  // not copy the list, so it must outlive the perform.
  for (const auto& entry : request.connectTo) connectTo.reset(curl_slist_append(connectTo.release(), entry.c_str()));
  if (connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
  if (!request.trustedAuthorities.empty()) {
    // The given authorities replace the default bundle, and clearing CAPATH keeps a system folder
    // from adding more.
    curl_blob authorities{const_cast<char*>(request.trustedAuthorities.data()), request.trustedAuthorities.size(),
                          CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &authorities);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (request.cancelled || request.idleTimeout.count() > 0) {
    // libcurl calls the progress function only when NOPROGRESS is 0. This one watches for a cancel
    // or a stall; the request's own onProgress is served from onBody.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    // Changes only the verb. POSTFIELDS below is what makes libcurl send a body with it.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method != "GET" && request.method != "HEAD") {
    // libcurl reads the body in place, so the request must stay unchanged until the perform ends.
    // The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // No "Expect: 100-continue" round trip before a body.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  // A name with nothing after the colon removes the header libcurl would add by itself.
  if (request.onlyGivenHeaders) headers = curl_slist_append(headers, "Accept:");
  // libcurl drops a header written "name:" with nothing after it; "name;"
  // sends it empty.
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  CURLcode code = curl_easy_perform(c);
  // A refused status is still an answer: the caller gets the status and headers with an empty
  // body, not a failure.
  if (transfer.refusedStatus) {
    transfer.response.status = transfer.refusedStatus;
    transfer.response.body.clear();
    return {std::move(transfer.response), std::nullopt};
  }
  if (transfer.refusal) return failed(*transfer.refusal);
  // onData returning false stops the transfer with a write error, yet the outcome is a response.
  // After a cancel the same code is a failure.
  bool endedByReader = code == CURLE_WRITE_ERROR && request.onData && !isCancelled(transfer);
  if (code != CURLE_OK && !endedByReader) {
    HttpFailure failure;
    failure.cancelled = isCancelled(transfer);
    failure.connectionLevel = isConnectionLevel(code);
    // A stall reaches this point as an aborted callback, so it gets a text of its own. Otherwise
    // libcurl's detailed message is preferred, and the general text for the code serves when there
    // is none.
    if (transfer.stalled)
      failure.description = "The request timed out: no data for " + std::to_string(request.idleTimeout.count()) + " s";
    else
      failure.description = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    return {std::nullopt, std::move(failure)};
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return {std::move(transfer.response), std::nullopt};
}

// Drops the failure's flags and keeps its text. httpExchange returns a response whenever it
// returns no failure, which the dereference relies on.
Result<HttpResponse> httpRequest(const HttpRequest& request) {
  auto outcome = httpExchange(request);
  if (outcome.failure) return Error{outcome.failure->description};
  return std::move(*outcome.response);
}

}  // namespace vexa::base
