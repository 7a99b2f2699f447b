#pragma once
// A file server on 127.0.0.1 over HTTPS, with a certificate authority made
// when it starts: it answers each path with what the test put there (a body
// with or without its length, a status, a redirect, or a body that stops
// part-way until released), and 404 elsewhere.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::testing {

// A fresh authority and a server certificate it signed for 127.0.0.1, PEM.
struct TestCertificates {
  std::string authority;
  std::string certificate;
  std::string key;
};
TestCertificates makeTestCertificates();

class HttpsStandIn {
 public:
  struct Answer {
    int status = 200;
    std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
    bool announceLength = true;  // else the end of the connection ends the body
    std::vector<std::pair<std::string, std::string>> headers;
    // Bytes sent before the answer waits for release() (or the server's end).
    size_t holdAfter = SIZE_MAX;

    static Answer of(std::string body) {
      Answer answer;
      answer.body = std::make_shared<const std::string>(std::move(body));
      return answer;
    }
  };

  HttpsStandIn();
  ~HttpsStandIn();
  HttpsStandIn(const HttpsStandIn&) = delete;
  HttpsStandIn& operator=(const HttpsStandIn&) = delete;

  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;
  // The authority to trust for this server.
  const std::string& authority() const { return certificates_.authority; }
  const TestCertificates& certificates() const { return certificates_; }

  void put(const std::string& path, Answer answer);
  // Every path requested so far, in order.
  std::vector<std::string> requests();
  // Lets held answers go on.
  void release();

 private:
  void acceptLoop();
  void serve(int fd);

  TestCertificates certificates_;
  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Answer> answers_;  // guarded by lock_
  std::vector<std::string> requests_;      // guarded by lock_
  bool released_ = false;                  // guarded by lock_
  bool ending_ = false;                    // guarded by lock_
  std::vector<int> connections_;           // guarded by lock_
  std::vector<std::thread> workers_;       // guarded by lock_
};

}  // namespace vexa::testing
