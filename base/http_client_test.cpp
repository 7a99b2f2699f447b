#include "base/http_client.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vexa::base
