#pragma once
// Pages for browser tests, served on 127.0.0.1: files from a folder and
// routes registered by the test.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace vexa::testing {

class FixtureHttpServer {
 public:
  // `address` is a loopback address of the test's choice (127.0.0.2, say,
  // for a server that must not share the first one's address).
  explicit FixtureHttpServer(std::filesystem::path root = {}, const std::string& address = "127.0.0.1");
  ~FixtureHttpServer();

  // What a route answers: any status, extra headers (Location,
  // Content-Disposition, Set-Cookie…), after an optional delay.
  struct Response {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds delay{0};
  };

  // A request as it arrived: its target (path and query), its headers,
  // names lower-cased, and its method.
  struct Request {
    std::string target;
    std::map<std::string, std::string> headers;
    std::string method = "GET";
  };

  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // Every request so far, in the order they arrived.
  std::vector<Request> requests();
  std::string url(const std::string& path) const;
  void addRoute(const std::string& path, std::string contentType, std::string body);
  void addRoute(const std::string& path, Response response);
  // Answers the request's headers as a JSON object, names lower-cased.
  void addEchoRoute(const std::string& path);

 private:
  void acceptLoop();
  void serve(boost::asio::ip::tcp::socket& socket);

  std::filesystem::path root_;
  std::string address_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, Response> routes_;  // guarded by lock_
  std::set<std::string> echoRoutes_;        // guarded by lock_
  std::vector<Request> requests_;           // guarded by lock_
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> connections_;  // guarded by lock_
  std::vector<std::thread> workers_;                                       // guarded by lock_
};

}  // namespace vexa::testing
