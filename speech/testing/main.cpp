// tts-stand-in: the speech services' stand-in for whole-system tests. Prints
// "port N" once it listens on 127.0.0.1, then one JSON line per request it
// receives (method, path, query, headers, body), and ends when its standard
// input closes.
#include <iostream>
#include <mutex>
#include <string>

#include "base/json.h"
#include "speech/testing/tts_stand_in.h"

int main() {
  using vexa::testing::TtsStandIn;
  TtsStandIn standIn;
  std::mutex outputLock;
  standIn.setResponder([&](const TtsStandIn::Request& request) {
    vexa::json headers(request.headers);
    vexa::json line = {{"method", request.method}, {"path", request.path}, {"query", request.query},
                       {"headers", headers}, {"body", request.body}};
    {
      std::lock_guard guard(outputLock);
      std::cout << line.dump(-1, ' ', false, vexa::json::error_handler_t::replace) << std::endl;
    }
    return TtsStandIn::standardAnswer(request);
  });
  std::cout << "port " << standIn.port() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
