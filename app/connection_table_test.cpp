#include "app/connection_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexa {
namespace {

using Standing = ConnectionPlaces::Standing;

// Where a connection is when the newcomer arrives: waiting with a standing,
// or busy with its request.
enum class At { unproven, keptAlive, sending, busy };

struct Open {
  std::string name;
  At at;
};

// Whom a newcomer pushes out of three places: "" when it takes a free place,
// "refused" when no one may be pushed out.
TEST(ConnectionPlacesTest, ANewcomerPushesOutOnlyUnprovenAndIdleConnections) {
  struct Case {
    const char* name;
    std::vector<Open> open;  // in the order they came
    std::string pushedOut;
  };
  const Case cases[] = {
      {"a free place", {{"a", At::unproven}, {"b", At::keptAlive}}, ""},
      {"the unproven one waiting longest", {{"a", At::keptAlive}, {"b", At::unproven}, {"c", At::unproven}}, "b"},
      {"unproven before kept alive, however young",
       {{"a", At::keptAlive}, {"b", At::sending}, {"c", At::unproven}}, "c"},
      {"the kept-alive one waiting longest", {{"a", At::sending}, {"b", At::keptAlive}, {"c", At::keptAlive}}, "b"},
      {"never one sending its request", {{"a", At::sending}, {"b", At::busy}, {"c", At::sending}}, "refused"},
      {"never one being answered", {{"a", At::busy}, {"b", At::busy}, {"c", At::busy}}, "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionPlaces places(3);
    std::vector<std::string> closed;
    for (const auto& open : c.open) {
      // Every connection comes unproven and shows itself later, as a real one does.
      auto entry = places.admit([&closed, name = open.name] { closed.push_back(name); }, Standing::unproven);
      ASSERT_TRUE(entry);
      if (open.at == At::busy)
        places.moveToBusy(*entry);
      else if (open.at != At::unproven)
        places.promote(*entry, open.at == At::keptAlive ? Standing::keptAlive : Standing::sending);
    }
    ASSERT_TRUE(closed.empty());
    auto newcomer = places.admit([] {}, Standing::unproven);
    EXPECT_EQ(newcomer.has_value(), c.pushedOut != "refused");
    EXPECT_EQ(closed, c.pushedOut.empty() || c.pushedOut == "refused" ? std::vector<std::string>{}
                                                                         : std::vector<std::string>{c.pushedOut});
    EXPECT_EQ(places.waiting() + places.busy(), c.open.size() + (newcomer ? 1 : 0) - closed.size());
  }
}

// A place comes free when its connection closes or its answer has gone out.
TEST(ConnectionPlacesTest, ClosedAndAnsweredConnectionsFreeTheirPlaces) {
  ConnectionPlaces places(2);
  int pushedOut = 0;
  auto a = places.admit([&] { ++pushedOut; }, Standing::unproven);
  auto b = places.admit([&] { ++pushedOut; }, Standing::unproven);
  places.forget(*a);
  places.moveToBusy(*b);
  auto c = places.admit([&] { ++pushedOut; }, Standing::unproven);
  ASSERT_TRUE(c);
  places.moveToBusy(*c);
  EXPECT_FALSE(places.admit([&] { ++pushedOut; }, Standing::unproven));
  places.releaseBusy();
  EXPECT_TRUE(places.admit([&] { ++pushedOut; }, Standing::unproven));
  EXPECT_EQ(pushedOut, 0);
}

}  // namespace
}  // namespace vexa
