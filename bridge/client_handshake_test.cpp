/*
 * Feeds one handshake object a sequence of lines and checks after each what it has kept. Lines
 * that merely resemble an opening must change nothing, and a real "initialize" must discard the
 * notice kept before it.
 */
#include "bridge/client_handshake.h"

#include <gtest/gtest.h>

namespace vexa::bridge {
namespace {

TEST(ClientHandshake, KeepsTheClientsLastOpeningAsItWasSent) {
  const std::string first = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  // The text id and the unusual key order show that the line is kept byte for byte; parsing and
  // writing it again could reorder the keys.
  const std::string second = R"({"id":"b","method":"initialize","jsonrpc":"2.0"})";
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  struct Step {
    const char* name;
    std::string line;
    // The state expected after the step, including what earlier steps left behind.
    std::optional<std::string> initialize, initialized;
  } steps[] = {
      {"an initialize without an id is no request", R"({"jsonrpc":"2.0","method":"initialize"})", {}, {}},
      {"the word inside another message", R"({"jsonrpc":"2.0","id":1,"result":{"method":"initialize"}})", {}, {}},
      {"not JSON", "initialize", {}, {}},
      {"initialize", first, first, {}},
      {"initialized", initialized, first, initialized},
      {"an initialized with an id is no notice", R"({"id":5,"method":"notifications/initialized"})", first,
       initialized},
      {"another request", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", first, initialized},
      {"a new initialize starts over", second, second, {}},
  };
  // Shared by all steps, so their order matters: the second "initialize" clears a notice only
  // because an earlier step stored one.
  ClientHandshake handshake;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    handshake.noteForwarded(step.line);
    EXPECT_EQ(handshake.initializeLine(), step.initialize);
    EXPECT_EQ(handshake.initializedLine(), step.initialized);
  }
}

}  // namespace
}  // namespace vexa::bridge
