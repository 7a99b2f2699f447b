// libFuzzer entry: bytes as a client would send them, cut into reads, through
// the request framer, the header lookups, the bearer check, the origin check
// and the JSON parser and writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/http_request.h"
#include "app/request_origin.h"
#include "base/json.h"

namespace {

constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

void inspect(const vexa::http::Request& request) {
  for (std::string_view name : {"Host", "Origin", "Mcp-Session-Id", "Accept", "content-length"})
    (void)request.headerValue(name);
  (void)vexa::http::isAuthorized(request, token);
  (void)vexa::foreignOrigin(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size, so requests split at every place.
  std::size_t step = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // A kept-alive connection frames its next request from the bytes past the
  // last one, so each framer starts from the rest of the one before.
  using Status = vexa::http::RequestFramer::Status;
  std::string carried;
  for (int request = 0; request < 3; ++request) {
    vexa::http::RequestFramer framer;
    auto feed = [&](std::string_view piece) {
      Status status = framer.feed(piece);
      if (status != Status::head) return status;
      inspect(framer.request());
      (void)framer.request().keepsAlive();
      return framer.feed({});
    };
    Status status = feed(carried);
    for (std::size_t at = 0; status == Status::incomplete && at < bytes.size(); at += step)
      status = feed(bytes.substr(at, step));
    if (status != Status::complete) return 0;
    if (auto value = vexa::base::parseJson(framer.request().body)) (void)vexa::base::writeJson(*value);
    carried = std::string(framer.rest());
    bytes = {};
  }
  return 0;
}
