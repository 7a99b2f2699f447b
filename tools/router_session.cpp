/*
 * Guards the session's intent, tool filter and start flag with one mutex and hands out copies, so
 * callers hold no reference into the locked state. Filter changes are announced once the lock is
 * released.
 */
#include "tools/router_session.h"

namespace vexa::tools {

RouterSession::RouterSession(std::function<void()> listChanged) : listChanged_(std::move(listChanged)) {}

std::string RouterSession::sessionIntent() {
  std::lock_guard lock(stateLock_);
  return sessionIntent_;
}

void RouterSession::setSessionIntent(std::string intent) {
  std::lock_guard lock(stateLock_);
  sessionIntent_ = std::move(intent);
}

std::optional<ToolFilter> RouterSession::activeToolFilter() {
  std::lock_guard lock(stateLock_);
  return activeToolFilter_;
}

void RouterSession::setActiveToolFilter(std::optional<ToolFilter> filter) {
  {
    // The block ends before the callback, because a listener that reads the session would
    // otherwise lock the non-recursive mutex twice.
    std::lock_guard lock(stateLock_);
    activeToolFilter_ = std::move(filter);
  }
  // Clients re-list on every change notice, even when the set is unchanged.
  if (listChanged_) listChanged_();
}

void RouterSession::resetSession() {
  bool hadFilter;
  {
    std::lock_guard lock(stateLock_);
    // Read before the reset and under the same lock, so it describes the very filter being
    // cleared.
    hadFilter = activeToolFilter_.has_value();
    sessionIntent_.clear();
    activeToolFilter_.reset();
  }
  if (hadFilter && listChanged_) listChanged_();
}

bool RouterSession::sessionStartedByClient() {
  std::lock_guard lock(stateLock_);
  return sessionStartedByClient_;
}

void RouterSession::setSessionStartedByClient(bool started) {
  std::lock_guard lock(stateLock_);
  sessionStartedByClient_ = started;
}

}  // namespace vexa::tools
