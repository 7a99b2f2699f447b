#include "browser/network_capture.h"

#include <algorithm>
#include <utility>

namespace vexa {
namespace {

// The event's value at params[outer][key], or null when any step is missing.
json fieldOf(const json& params, const char* outer, const char* key) {
  auto object = params.find(outer);
  if (object == params.end() || !object->is_object()) return nullptr;
  auto value = object->find(key);
  return value == object->end() ? json(nullptr) : *value;
}

json timestampOf(const json& params) {
  auto value = params.find("timestamp");
  return value == params.end() ? json(nullptr) : *value;
}

json requestRecord(const json& params) {
  return {{"type", "request"},
          {"url", fieldOf(params, "request", "url")},
          {"method", fieldOf(params, "request", "method")},
          {"timestamp", timestampOf(params)}};
}

json responseRecord(const json& params) {
  return {{"type", "response"},
          {"url", fieldOf(params, "response", "url")},
          {"status", fieldOf(params, "response", "status")},
          {"timestamp", timestampOf(params)}};
}

}  // namespace

NetworkCapture::NetworkCapture(SessionLink link) : link_(std::move(link)) {}

json NetworkCapture::start() {
  auto client = link_.connectedClient();
  if (!client) return {{"error", "CDP not connected"}};
  withState([](State& s) {
    s.events.clear();
    s.isCapturing = true;
  });
  client->send("Network.enable");
  attachHandlers(client);
  return {{"status", "capturing"}};
}

json NetworkCapture::stop() {
  auto events = withState([](State& s) {
    s.isCapturing = false;
    return std::exchange(s.events, {});
  });
  auto count = events.size();
  return {{"status", "stopped"}, {"events", std::move(events)}, {"count", count}};
}

void NetworkCapture::follow(const std::shared_ptr<CDPClient>& client) {
  if (withState([](State& s) { return s.isCapturing; })) attachHandlers(client);
}

// At most one pair of handlers per connection, however often capture starts
// on it; a connection the session prepares while capture runs gets its pair
// there.
void NetworkCapture::attachHandlers(const std::shared_ptr<CDPClient>& client) {
  bool fresh = withState([&](State& s) {
    std::erase_if(s.clients, [](const std::weak_ptr<CDPClient>& c) { return c.expired(); });
    for (const auto& carried : s.clients)
      if (carried.lock() == client) return false;
    s.clients.push_back(client);
    return true;
  });
  if (!fresh) return;
  auto handler = [this, alive = link_.lifetime()](json (*recordOf)(const json&)) {
    return [this, alive, recordOf](const json& params) {
      if (auto held = alive.lock()) record(recordOf(params));
    };
  };
  client->on("Network.requestWillBeSent", handler(requestRecord));
  client->on("Network.responseReceived", handler(responseRecord));
}

void NetworkCapture::record(json event) {
  // The session's state queue runs what was posted before it stops, and stops before its parts go.
  link_.stateQueue.post([this, event = std::move(event)] {
    if (state_.isCapturing) state_.events.push_back(event);
  });
}

}  // namespace vexa
