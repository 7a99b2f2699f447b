/*
 * Decides which addresses and URLs may be reached, before a request and again as it connects.
 * admitsURL turns a URL's host into numeric addresses, from testNames or the system's resolver,
 * and puts each to refusesAddress; guard hangs the same test on a request as a callback for the
 * socket address. refusesAddress parses the text and hands the bytes to the IPv4 or IPv6 range
 * tests. allowPrivate lifts those tests throughout, though admitsURL still demands an http or
 * https URL.
 */
#include "research/address_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text.h"
#include "base/url.h"

namespace vexa::research {
namespace {

// Bytes come in network order, so a[0] is the first number of the dotted form. The 0xf0 mask
// covers 172.16 to 172.31: 31 & 0xf0 is 16, while 32 & 0xf0 is 32.
bool refusedV4(const uint8_t (&a)[4]) {
  return a[0] == 0 ||                                  // unspecified, "this network"
         a[0] == 127 ||                                // loopback
         a[0] == 10 ||                                 // private
         (a[0] == 172 && (a[1] & 0xf0) == 16) ||       // private
         (a[0] == 192 && a[1] == 168) ||               // private
         (a[0] == 169 && a[1] == 254);                 // link-local
}

bool refusedV6(const in6_addr& address) {
  const uint8_t* b = address.s6_addr;
  static const uint8_t kZero[16] = {};
  if (std::memcmp(b, kZero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // unspecified, loopback
  // The mask drops the lowest bit, so first bytes fc and fd both match.
  if ((b[0] & 0xfe) == 0xfc) return true;                                        // unique-local
  // Only the top two bits of the second byte count, which takes in fe80 to febf.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;                        // link-local
  // An IPv4 address written as IPv6 is that IPv4 address.
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kMapped, 12) == 0) {
    uint8_t v4[4] = {b[12], b[13], b[14], b[15]};
    return refusedV4(v4);
  }
  return false;
}

// Another address family leaves the text empty, which refusesAddress cannot parse and so refuses.
std::string numeric(const sockaddr& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  else if (address.sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  return text;
}

// Every address the system's resolver gives the host; none when it gives none.
std::vector<std::string> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps the resolver from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  std::vector<std::string> addresses;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) addresses.push_back(numeric(*entry->ai_addr));
  return addresses;
}

}  // namespace

bool AddressGuard::refusesAddress(const std::string& address) const {
  // Matched as exact text, so an entry must be spelled the way inet_ntop writes the address.
  if (allowPrivate || treatedAsPublic.contains(address)) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    uint8_t bytes[4];
    std::memcpy(bytes, &v4, 4);
    return refusedV4(bytes);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return refusedV6(v6);
  return true;
}

bool AddressGuard::admitsURL(const std::string& url) const {
  auto parts = url::parse(url);
  if (!parts || !parts->host || !parts->scheme) return false;
  std::string scheme = base::asciiLower(*parts->scheme);
  if (scheme != "http" && scheme != "https") return false;
  if (allowPrivate) return true;
  std::string host = *parts->host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::vector<std::string> addresses;
  // The host is lowercased for the lookup, so keys of testNames must be lower case.
  if (auto named = testNames.find(base::asciiLower(host)); named != testNames.end()) addresses = {named->second};
  else addresses = resolve(host);
  if (addresses.empty()) return false;
  // One refused address refuses the host, since a connection could use any of them.
  for (const auto& address : addresses)
    if (refusesAddress(address)) return false;
  return true;
}

void AddressGuard::guard(base::HttpRequest& request) const {
  // An IPv6 address is bracketed because colons part the fields: ::1 becomes name::[::1]: here.
  for (const auto& [name, address] : testNames)
    request.connectTo.push_back(name + "::" + (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":");
  if (allowPrivate) return;
  // The callback holds a copy of the guard, so it may outlive this object.
  request.acceptAddress = [guard = *this](const sockaddr& address) {
    return !guard.refusesAddress(numeric(address));
  };
}

}  // namespace vexa::research
