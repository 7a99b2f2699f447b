/*
 * Runs a small HTTP server inside the test process. One thread accepts connections and gives each
 * its own worker, which reads requests in turn, records them, asks the current responder for an
 * answer and writes it back. The accept loop, the workers and the test's own calls share one
 * mutex, and one condition variable wakes both tests that wait for requests and workers that hold
 * an answer back. The destructor joins the threads before the members they use go away.
 */
#include "speech/testing/tts_stand_in.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/socket.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "speech/testing/test_clips.h"

namespace vexa::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// The clip is encoded once, on first use; C++ runs the initialiser a single time even when several
// workers arrive together.
const std::string& standardMp3() {
  static const std::string clip = sineMp3(0.3);
  return clip;
}

}  // namespace

// Port 0 lets the system pick a free port, which is read back below. The acceptor already listens
// when the thread starts, so a client may connect as soon as the constructor returns.
TtsStandIn::TtsStandIn()
    : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)), responder_(standardAnswer) {
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The order matters: shutting down the listening socket makes the blocked accept fail, and once
// that thread is joined no new connection or worker can be added. Only then are the open
// connections shut down and the workers joined.
TtsStandIn::~TtsStandIn() {
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard guard(lock_);
    ending_ = true;
    for (auto& c : connections_) ::shutdown(c->native_handle(), SHUT_RDWR);
    // The workers are joined from a local list after the lock is released, because serve needs the
    // lock to finish a request.
    workers.swap(workers_);
  }
  changed_.notify_all();
  for (auto& w : workers) w.join();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

std::string TtsStandIn::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TtsStandIn::setResponder(Responder responder) {
  std::lock_guard guard(lock_);
  responder_ = std::move(responder);
}

std::vector<TtsStandIn::Request> TtsStandIn::requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

int TtsStandIn::maxInFlight() {
  std::lock_guard guard(lock_);
  return maxInFlight_;
}

bool TtsStandIn::waitForRequests(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return requests_.size() >= count; });
}

TtsStandIn::Answer TtsStandIn::geminiAnswer(const std::string& pcm) {
  json answer = {{"candidates",
                  json::array({{{"content",
                                 {{"parts", json::array({{{"inlineData",
                                                           {{"mimeType", "audio/L16;codec=pcm;rate=24000"},
                                                            {"data", base::base64Encode(pcm)}}}}})},
                                  {"role", "model"}}}}})}};
  return Answer{.contentType = "application/json", .body = answer.dump()};
}

TtsStandIn::Answer TtsStandIn::standardAnswer(const Request& request) {
  for (const char* credential : {"authorization", "xi-api-key", "x-goog-api-key"}) {
    auto it = request.headers.find(credential);
    if (it != request.headers.end() && it->second.find("reject") != std::string::npos)
      return Answer{.status = 401, .contentType = "application/json", .body = R"({"error":"invalid api key"})"};
  }
  if (request.path.starts_with("/v1beta/")) return geminiAnswer(sinePcm16(0.3, 24000));
  return Answer{.body = standardMp3()};
}

void TtsStandIn::acceptLoop() {
  while (true) {
    boost::system::error_code ec;
    auto socket = std::make_shared<tcp::socket>(io_);
    acceptor_.accept(*socket, ec);
    if (ec) return;
    // The list and the worker share ownership of the socket, so its handle is still there for the
    // destructor's shutdown after serve has returned.
    std::lock_guard guard(lock_);
    connections_.push_back(socket);
    workers_.emplace_back([this, socket] {
      serve(*socket);
      ::shutdown(socket->native_handle(), SHUT_RDWR);
    });
  }
}

void TtsStandIn::serve(tcp::socket& socket) {
  // Kept across requests, since one read may take in bytes of the next request on the same
  // connection.
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) return;
    auto& message = parser.get();
    Request request;
    request.method = std::string(message.method_string());
    std::string target(message.target());
    auto mark = target.find('?');
    // Without a "?" mark is npos and substr takes the whole target. "/v1/x?a=b" gives the path
    // "/v1/x" and the query "a=b".
    request.path = target.substr(0, mark);
    if (mark != std::string::npos) request.query = target.substr(mark + 1);
    for (const auto& field : message)
      request.headers[base::asciiLower(std::string(field.name_string()))] = std::string(field.value());
    request.body = message.body();

    Responder responder;
    {
      std::lock_guard guard(lock_);
      requests_.push_back(request);
      maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
      // Copied so that it runs without the lock: a responder may be slow, or call requests(),
      // which takes the same lock.
      responder = responder_;
    }
    changed_.notify_all();
    Answer answer = responder(request);
    bool ending = false;
    {
      // A request stops counting once its answer begins: the client cannot
      // send its next one before that, so the count never runs ahead.
      std::unique_lock guard(lock_);
      // Both waits let go of the lock, so other requests are recorded meanwhile. Each new request
      // also notifies changed_, but only ending_ satisfies the predicate, so traffic does not cut
      // a delay short.
      if (answer.never)
        changed_.wait(guard, [&] { return ending_; });
      else if (answer.delay.count() > 0)
        changed_.wait_for(guard, answer.delay, [&] { return ending_; });
      ending = ending_;
      --inFlight_;
    }
    if (!ending) {
      http::response<http::string_body> response;
      response.version(message.version());
      response.keep_alive(message.keep_alive());
      response.result(static_cast<unsigned>(answer.status));
      response.set(http::field::content_type, answer.contentType);
      for (const auto& [name, value] : answer.headers) response.insert(name, value);
      response.body() = answer.body;
      response.prepare_payload();
      http::write(socket, response, ec);
    }
    if (ending) return;
    if (ec || !message.keep_alive()) return;
  }
}

}  // namespace vexa::testing
