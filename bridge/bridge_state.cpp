/*
 * Guards the session id and the current event stream with one mutex, handing the id out as a copy
 * so that callers hold no reference into guarded state.
 */
#include "bridge/bridge_state.h"

#include "bridge/event_stream.h"

namespace vexa::bridge {

std::optional<std::string> BridgeState::sessionId() {
  std::lock_guard lock(lock_);
  return sessionId_;
}

void BridgeState::setSessionId(std::string id) {
  std::lock_guard lock(lock_);
  sessionId_ = std::move(id);
}

void BridgeState::clearSessionId() {
  std::lock_guard lock(lock_);
  sessionId_.reset();
}

void BridgeState::setSSETask(std::shared_ptr<EventStream> task) {
  std::lock_guard lock(lock_);
  sseTask_ = std::move(task);
}

void BridgeState::cancelSSETask() {
  std::shared_ptr<EventStream> task;
  {
    std::lock_guard lock(lock_);
    // Moving the pointer out leaves the member empty, so a second cancel does nothing, and the
    // stream is cancelled after the lock is released.
    task = std::move(sseTask_);
  }
  if (task) task->cancel();
}

}  // namespace vexa::bridge
