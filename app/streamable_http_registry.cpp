/*
 * Keeps the table of live sessions and the event streams attached to each, and writes
 * notifications and keepalives to those streams. Two kinds of state are kept apart: the session
 * table is guarded by the mutex, while the timer's fields are touched only by tasks on the
 * heartbeat queue. Writing to or ending streams works on a copy of the list taken under the lock
 * and used after its release. Minting the first session starts the heartbeat, which from then on
 * schedules itself again after each tick.
 */
#include "app/streamable_http_registry.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"

namespace vexa {

// Left undeleted, so the timer tasks, which hold a bare pointer to the registry, do not outlive it
// at exit.
StreamableHTTPRegistry& StreamableHTTPRegistry::shared() {
  static auto* registry = new StreamableHTTPRegistry();
  return *registry;
}

StreamableHTTPRegistry::StreamableHTTPRegistry() = default;

std::string StreamableHTTPRegistry::mintSession() {
  // Ids are stored in lower case and looked up by exact match.
  std::string id = base::asciiLower(base::uuidString());
  {
    std::lock_guard guard(lock);
    sessions[id] = SessionState{id, {}};
  }
  Log::info("mcp-http", "Session minted: " + id);
  startHeartbeat();
  return id;
}

// Looks at the form only: 36 characters, dashes at 8, 13, 18 and 23, and hex digits in the other
// 32 places. Whether such a session exists is for touch() to say.
bool StreamableHTTPRegistry::isMintedForm(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters: isxdigit is undefined for a negative char.
    if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

// A pure lookup: it records no time of use, and no session expires through it.
bool StreamableHTTPRegistry::touch(const std::string& id) {
  std::lock_guard guard(lock);
  return sessions.contains(id);
}

bool StreamableHTTPRegistry::endSession(const std::string& id) {
  std::vector<std::shared_ptr<EventStream>> streams;
  {
    std::lock_guard guard(lock);
    auto it = sessions.find(id);
    if (it == sessions.end()) return false;
    // The streams are taken out first and ended after the lock is released. Ending one leads to
    // detachSSE, which takes the same non-recursive mutex and would deadlock if called from inside
    // end().
    streams = std::move(it->second.sseConnections);
    sessions.erase(it);
  }
  Log::info("mcp-http", "Session ended: " + id);
  for (const auto& stream : streams) stream->end();
  return true;
}

bool StreamableHTTPRegistry::attachSSE(const std::string& id, std::shared_ptr<EventStream> stream) {
  std::lock_guard guard(lock);
  auto it = sessions.find(id);
  if (it == sessions.end()) return false;
  it->second.sseConnections.push_back(std::move(stream));
  Log::info("mcp-http", "SSE attached to " + id + " (total: " +
                            std::to_string(it->second.sseConnections.size()) + ")");
  return true;
}

// Compares addresses only and does not use the stream itself. Finding nothing is normal, for
// instance after endSession has already removed the session, and is not logged.
void StreamableHTTPRegistry::detachSSE(const EventStream* stream) {
  std::optional<std::string> detachedFrom;
  {
    std::lock_guard guard(lock);
    for (auto& [id, session] : sessions) {
      auto& list = session.sseConnections;
      auto before = list.size();
      std::erase_if(list, [stream](const auto& s) { return s.get() == stream; });
      if (list.size() < before) detachedFrom = id;
    }
  }
  if (detachedFrom) Log::info("mcp-http", "SSE detached from " + *detachedFrom);
}

// The copied shared pointers keep each stream alive for the caller even if it is detached
// meanwhile, so a write may still reach a stream that has just left the table.
std::vector<std::shared_ptr<EventStream>> StreamableHTTPRegistry::allSSEConnections() {
  std::lock_guard guard(lock);
  std::vector<std::shared_ptr<EventStream>> all;
  for (const auto& [id, session] : sessions)
    all.insert(all.end(), session.sseConnections.begin(), session.sseConnections.end());
  return all;
}

void StreamableHTTPRegistry::broadcast(const std::string& method, const std::optional<json>& params) {
  ordered_json notification{{"jsonrpc", "2.0"}, {"method", method}};
  // Without params the key is left out altogether rather than sent as null.
  if (params) notification["params"] = ordered_json(*params);
  auto text = base::writeJson(notification);
  if (!text) return;
  // The blank line ends the event; without it a client would go on waiting for more of it.
  std::string event = "data: " + *text + "\n\n";
  // Written outside the lock: a slow stream must not hold up the registry.
  for (const auto& stream : allSSEConnections()) stream->send(event);
}

void StreamableHTTPRegistry::setKeepaliveInterval(std::chrono::milliseconds interval) {
  // Posted, not set directly, because the timer fields belong to the queue. Before the first
  // session only the value is stored, and the first schedule picks it up.
  heartbeat_.post([this, interval] {
    keepaliveInterval_ = interval;
    if (heartbeatStarted_) scheduleKeepalive();
  });
}

void StreamableHTTPRegistry::startHeartbeat() {
  heartbeat_.post([this] {
    // Each minted session comes through here, but only the first finds the flag false and starts
    // the timer.
    if (std::exchange(heartbeatStarted_, true)) return;
    scheduleKeepalive();
  });
}

void StreamableHTTPRegistry::scheduleKeepalive() {
  uint64_t generation = ++tickGeneration_;
  heartbeat_.postAfter(keepaliveInterval_, [this, generation] {
    // If tick 1 is pending when a new interval schedules tick 2, tick 1 finds the counter at 2 and
    // stops without scheduling again. So one chain of ticks survives, not two.
    if (generation != tickGeneration_) return;
    sendKeepalive();
    scheduleKeepalive();
  });
}

void StreamableHTTPRegistry::sendKeepalive() {
  // A line that starts with a colon is a comment in an event stream: it keeps the connection busy
  // without giving the client an event. A failed write is ignored here; removing the stream is
  // left to detachSSE or endSession.
  for (const auto& stream : allSSEConnections()) stream->send(keepaliveBytes);
}

}  // namespace vexa
