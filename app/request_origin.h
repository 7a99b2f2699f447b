#pragma once
// Where a request to the loopback endpoint says it comes from. A page that
// rebinds its own host name to 127.0.0.1 sends its name in Host and Origin;
// clients that are no browser send no Origin at all.
#include <optional>
#include <string>

#include "app/http_request.h"

namespace vexa {

// Nothing when Host (if any) names the loopback address, with or without a
// port, and Origin (if any) is such a host over http; otherwise the two
// values, cut short, for the log.
std::optional<std::string> foreignOrigin(const http::Request& request);

}  // namespace vexa
