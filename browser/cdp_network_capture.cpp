/*
 * Records the page's requests and responses between a start and a stop as small JSON records in
 * the session state. Starting empties the list, raises a flag and puts two handlers on the
 * connection; each handler builds a record from its event and posts it to the state, where the
 * flag decides whether it is kept. Stopping lowers the flag and takes the list, while the handlers
 * stay on the connection for the next start.
 */
#include <algorithm>
#include <utility>

#include "browser/cdp_bridge.h"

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

}  // namespace

json CDPBridge::startNetworkCapture() {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return {{"error", "CDP not connected"}};
  withState([](State& s) {
    // Records of an earlier capture go in the same step that raises the flag, so a new capture
    // starts from an empty list.
    s.networkEvents.clear();
    s.isCapturingNetwork = true;
  });
  client->send("Network.enable");
  attachCaptureHandlers(client);
  return {{"status", "capturing"}};
}

json CDPBridge::stopNetworkCapture() {
  auto events = withState([](State& s) {
    s.isCapturingNetwork = false;
    // Lowering the flag and taking the list happen in one state access, so no record can be added
    // between the two.
    return std::exchange(s.networkEvents, {});
  });
  // The size has to be read before the list is moved into the reply.
  auto count = events.size();
  return {{"status", "stopped"}, {"events", std::move(events)}, {"count", count}};
}

// At most one pair of handlers per connection, however often capture starts
// on it; a connection the session prepares while capture runs gets its pair
// there.
void CDPBridge::attachCaptureHandlers(const std::shared_ptr<CDPClient>& client) {
  // The search and the insertion share one state access: two starts at once cannot both find the
  // connection new and record its events twice.
  bool fresh = withState([&](State& s) {
    std::erase_if(s.captureClients, [](const std::weak_ptr<CDPClient>& c) { return c.expired(); });
    for (const auto& carried : s.captureClients)
      if (carried.lock() == client) return false;
    s.captureClients.push_back(client);
    return true;
  });
  if (!fresh) return;
  client->on("Network.requestWillBeSent", weakHandler(&CDPBridge::onCaptureRequest));
  client->on("Network.responseReceived", weakHandler(&CDPBridge::onCaptureResponse));
}

void CDPBridge::onCaptureRequest(const json& params) {
  json record = {{"type", "request"},
                 {"url", fieldOf(params, "request", "url")},
                 {"method", fieldOf(params, "request", "method")},
                 {"timestamp", timestampOf(params)}};
  postState([record = std::move(record)](State& s) {
    // The flag is read when the task runs, not when the event came, so a record still queued at
    // the stop is dropped.
    if (s.isCapturingNetwork) s.networkEvents.push_back(record);
  });
}

void CDPBridge::onCaptureResponse(const json& params) {
  json record = {{"type", "response"},
                 {"url", fieldOf(params, "response", "url")},
                 {"status", fieldOf(params, "response", "status")},
                 {"timestamp", timestampOf(params)}};
  postState([record = std::move(record)](State& s) {
    if (s.isCapturingNetwork) s.networkEvents.push_back(record);
  });
}

}  // namespace vexa
