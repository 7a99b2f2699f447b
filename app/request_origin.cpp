#include "app/request_origin.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "base/text.h"

namespace vexa {
namespace {

constexpr std::size_t loggedLength = 80;

bool isLoopbackAuthority(std::string_view authority) {
  std::string lower = base::asciiLower(authority);
  static constexpr std::array<std::string_view, 3> hosts = {"127.0.0.1", "localhost", "[::1]"};
  for (std::string_view host : hosts) {
    if (!lower.starts_with(host)) continue;
    std::string_view rest = std::string_view(lower).substr(host.size());
    if (rest.empty()) return true;
    // Only a colon and one to five digits may follow the host: localhost:8080 leaves :8080 and
    // passes, localhost.example leaves .example and fails.
    if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) continue;
    rest.remove_prefix(1);
    if (std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); })) return true;
  }
  return false;
}

bool isLoopbackOrigin(std::string_view origin) {
  constexpr std::string_view scheme = "http://";
  // Also refuses the literal null that browsers send for opaque origins.
  if (origin.size() < scheme.size()) return false;
  return base::asciiLower(origin.substr(0, scheme.size())) == scheme && isLoopbackAuthority(origin.substr(scheme.size()));
}

std::string shortened(const std::string& text) {
  return text.size() > loggedLength ? text.substr(0, loggedLength) + "\u2026" : text;
}

}  // namespace

std::optional<std::string> foreignOrigin(const http::Request& request) {
  auto host = request.headerValue("Host");
  auto origin = request.headerValue("Origin");
  bool hostFine = !host || isLoopbackAuthority(*host);
  bool originFine = !origin || isLoopbackOrigin(*origin);
  if (hostFine && originFine) return std::nullopt;
  // Both values are reported even if only one failed.
  return "host " + shortened(host.value_or("(none)")) + ", origin " + shortened(origin.value_or("(none)"));
}

}  // namespace vexa
