#pragma once
// A stand-in for the four speech services on 127.0.0.1: it records every
// request (method, path, query, headers, body), answers what the test asks
// for (a clip, Gemini's JSON, a refusal, an empty 200, a slow answer or
// none at all) and counts the requests it holds at once.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::testing {

class TtsStandIn {
 public:
  struct Request {
    std::string method;
    std::string path;   // as sent, escapes kept
    std::string query;  // as sent, without "?"
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };

  struct Answer {
    int status = 200;
    std::string contentType = "audio/mpeg";
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds delay{0};
    bool never = false;  // holds the request open until the stand-in ends
  };

  using Responder = std::function<Answer(const Request&)>;

  // Answers with standardAnswer until told otherwise.
  TtsStandIn();
  ~TtsStandIn();
  TtsStandIn(const TtsStandIn&) = delete;
  TtsStandIn& operator=(const TtsStandIn&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", what VEXA_TTS_BASE_URL takes.
  std::string baseUrl() const;

  void setResponder(Responder responder);
  std::vector<Request> requests();
  // The most requests held at the same time so far.
  int maxInFlight();
  bool waitForRequests(size_t count, std::chrono::milliseconds limit);

  // A clip for every service as it answers: Gemini's JSON for its path,
  // an MP3 for the others; a credential holding "reject" gets a 401.
  static Answer standardAnswer(const Request& request);
  static Answer geminiAnswer(const std::string& pcm);

 private:
  void acceptLoop();
  void serve(boost::asio::ip::tcp::socket& socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::mutex lock_;
  std::condition_variable changed_;
  Responder responder_;                                                    // guarded by lock_
  std::vector<Request> requests_;                                          // guarded by lock_
  int inFlight_ = 0;                                                       // guarded by lock_
  int maxInFlight_ = 0;                                                    // guarded by lock_
  bool ending_ = false;                                                    // guarded by lock_
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> connections_;  // guarded by lock_
  std::vector<std::thread> workers_;                                       // guarded by lock_
};

}  // namespace vexa::testing
