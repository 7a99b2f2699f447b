/*
 * Checks the guard's address ranges and its URL admission with tables of cases, tracing each case
 * by its own text. The URL cases use names given through forTests, so only localhost depends on
 * the machine's resolver for a name.
 */
#include "research/address_guard.h"

#include <gtest/gtest.h>

namespace vexa::research {
namespace {

TEST(AddressGuard, RefusesTheMachineAndTheLocalNetwork) {
  struct Case {
    const char* address;
    bool refused;
  };
  const Case kCases[] = {
      {"127.0.0.1", true},     {"127.8.9.10", true},      {"::1", true},         {"10.0.0.1", true},
      {"172.16.0.1", true},    {"172.31.255.1", true},    {"192.168.1.1", true}, {"169.254.1.1", true},
      {"fc00::1", true},       {"fd12:3456::1", true},    {"fe80::1", true},     {"0.0.0.0", true},
      {"::", true},            {"::ffff:127.0.0.1", true}, {"::ffff:10.1.2.3", true}, {"not an address", true},
      {"8.8.8.8", false},      {"172.32.0.1", false},     {"192.169.0.1", false}, {"2001:4860::8888", false},
      {"::ffff:8.8.8.8", false},
  };
  AddressGuard guard;
  auto optedOut = AddressGuard::optedOut();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(guard.refusesAddress(c.address), c.refused);
    // Opting out comes before parsing, so even text that is no address is not refused.
    EXPECT_FALSE(optedOut.refusesAddress(c.address));
  }
}

TEST(AddressGuard, AdmitsOnlyWebAddressesWhoseHostResolvesToPublicOnes) {
  auto guard = AddressGuard::forTests({{"loop.test", "127.0.0.1"}, {"public.test", "93.184.216.34"}});
  struct Case {
    const char* url;
    bool admitted;
  };
  // LOOP.test shows that the name lookup ignores case; the ftp case has a public host, so only its
  // scheme can refuse it.
  const Case kCases[] = {
      {"http://127.0.0.1:8080/", false},  {"http://[::1]/", false},         {"http://10.0.0.1/", false},
      {"http://169.254.1.1/", false},     {"https://[fc00::1]/a", false},   {"http://loop.test/page", false},
      {"http://LOOP.test/page", false},   {"http://localhost/", false},     {"https://public.test/page", true},
      {"ftp://public.test/", false},      {"file:///etc/passwd", false},    {"not a url", false},
      {"http://93.184.216.34/", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(guard.admitsURL(c.url), c.admitted);
  }
  EXPECT_TRUE(AddressGuard::optedOut().admitsURL("http://127.0.0.1/"));
  // The scheme is tested before allowPrivate is looked at, so opting out does not admit file URLs.
  EXPECT_FALSE(AddressGuard::optedOut().admitsURL("file:///etc/passwd"));
}

}  // namespace
}  // namespace vexa::research
