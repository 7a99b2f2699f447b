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

}  // namespace
}  // namespace vexa::base
