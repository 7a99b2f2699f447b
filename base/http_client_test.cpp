#include "base/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include <thread>

namespace vexa::base {
namespace {

// Requests that carry the bearer token go to 127.0.0.1 over plain http or
// nowhere; none of these cases needs a network.
TEST(HttpClientTest, LoopbackOnlyRequestsLeaveNothingButLoopback) {
  const char* refused[] = {
      "https://127.0.0.1:1/mcp",   "http://127.0.0.10:1/mcp", "http://localhost:1/mcp",
      "http://127.0.0.1.example/", "http://127.0.0.1@example/", "ftp://127.0.0.1/",
  };
  for (const char* url : refused) {
    HttpRequest request;
    request.url = url;
    request.loopbackOnly = true;
    auto outcome = httpExchange(request);
    ASSERT_TRUE(outcome.failure) << url;
    EXPECT_FALSE(outcome.failure->connectionLevel) << url;
    EXPECT_EQ(outcome.failure->description, "refused: not a loopback http URL") << url;
  }

  HttpRequest closedPort;
  closedPort.url = "http://127.0.0.1:1/mcp";
  closedPort.loopbackOnly = true;
  auto outcome = httpExchange(closedPort);
  ASSERT_TRUE(outcome.failure);
  EXPECT_TRUE(outcome.failure->connectionLevel) << outcome.failure->description;
}

// A listener that takes the request and never answers: the request ends once
// nothing has moved for the idle limit, not after the whole time-out.
TEST(HttpClientTest, AStalledAnswerEndsAtTheIdleLimit) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket held(io);
  std::thread listener([&] { acceptor.accept(held); });
  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  request.body = "{}";
  request.timeout = std::chrono::seconds(60);
  request.idleTimeout = std::chrono::seconds(1);
  auto started = std::chrono::steady_clock::now();
  auto outcome = httpExchange(request);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->description, "The request timed out: no data for 1 s");
  listener.join();
}

// The vetting sees the connection actually open (its two ports) and a refusal
// keeps every byte of the request, token included, from the server.
TEST(HttpClientTest, ARefusedConnectionCarriesNoByteOfTheRequest) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket held(io);
  std::string received;
  std::thread listener([&] {
    acceptor.accept(held);
    boost::system::error_code ec;
    boost::asio::read(held, boost::asio::dynamic_buffer(received), ec);  // to the client's close
  });
  const int serverPort = acceptor.local_endpoint().port();
  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(serverPort) + "/mcp";
  request.loopbackOnly = true;
  request.headers["Authorization"] = "Bearer secret";
  request.body = "{}";
  std::pair<int, int> seen;
  request.vetConnection = [&](int localPort, int remotePort) -> std::optional<std::string> {
    seen = {localPort, remotePort};
    return "not this one";
  };
  auto outcome = httpExchange(request);
  ASSERT_TRUE(outcome.failure);
  EXPECT_FALSE(outcome.failure->connectionLevel);
  EXPECT_EQ(outcome.failure->description, "not this one");
  listener.join();
  EXPECT_EQ(received, "");
  EXPECT_EQ(seen, std::make_pair(static_cast<int>(held.remote_endpoint().port()), serverPort));
}

}  // namespace
}  // namespace vexa::base
