// libFuzzer entry: bytes as a client would send them, cut into reads, through
// the request framer, the header lookups, the bearer check, the origin check
// and the JSON parser and writer.
#include <cstddef>
#include <cstdint>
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

  vexa::http::RequestFramer framer;
  using Status = vexa::http::RequestFramer::Status;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    Status status = framer.feed(bytes.substr(at, step));
    if (status == Status::head) {
      inspect(framer.request());
      status = framer.feed({});
    }
    if (status == Status::complete) {
      if (auto value = vexa::base::parseJson(framer.request().body)) (void)vexa::base::writeJson(*value);
      break;
    }
    if (status != Status::incomplete) break;
  }
  return 0;
}
