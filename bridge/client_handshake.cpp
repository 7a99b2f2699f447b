#include "bridge/client_handshake.h"

#include "base/json.h"

namespace vexa::bridge {

void ClientHandshake::noteForwarded(const std::string& line) {
  // Both methods hold this word; other lines, up to megabytes of tool
  // arguments, are not parsed.
  if (line.find("initialize") == std::string::npos) return;
  auto message = base::parseJson(line);
  if (!message || !message->is_object()) return;
  auto method = message->find("method");
  if (method == message->end() || !method->is_string()) return;
  if (*method == "initialize" && message->contains("id")) {
    initialize_ = line;
    initialized_.reset();
  } else if (*method == "notifications/initialized" && !message->contains("id")) {
    initialized_ = line;
  }
}

}  // namespace vexa::bridge
