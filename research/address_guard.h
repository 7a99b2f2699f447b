#pragma once
// Pages named by web content are read only from public addresses: a results
// page must not steer the research component into the machine's own
// services or the local network. The configured search page is not guarded.
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/http_client.h"

namespace vexa::research {

struct AddressGuard {
  // Reaches every address: for tests and research-cli --allow-private.
  static AddressGuard optedOut() {
    AddressGuard guard;
    guard.allowPrivate = true;
    return guard;
  }
  // Refuses local addresses but those given, and knows the test's names.
  static AddressGuard forTests(std::map<std::string, std::string> names, std::set<std::string> publicAddresses = {}) {
    AddressGuard guard;
    guard.testNames = std::move(names);
    guard.treatedAsPublic = std::move(publicAddresses);
    return guard;
  }

  // Opted out: tests and research-cli --allow-private, whose pages are local.
  bool allowPrivate = false;
  // For tests: names answered without the system's resolver, and numeric
  // addresses that count as public.
  std::map<std::string, std::string> testNames;
  std::set<std::string> treatedAsPublic;

  // A numeric address (IPv4 or IPv6) that is loopback, link-local, private,
  // unique-local or unspecified; one that does not parse counts as refused.
  bool refusesAddress(const std::string& address) const;
  // Whether an http or https URL may be handed to the browser: every address
  // its host resolves to is public.
  bool admitsURL(const std::string& url) const;
  // Puts the guard on a request: each connection, redirects included, is
  // checked at the address it is about to use.
  void guard(base::HttpRequest& request) const;
};

}  // namespace vexa::research
