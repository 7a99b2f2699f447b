/*
 * Keeps one request function for the whole process behind a mutex and forwards each gate call to
 * it.
 */
#include "browser/human_gate_hook.h"

#include <mutex>

namespace vexa {
namespace {

std::mutex hookLock;
HumanGateRequest installedRequest;  // guarded by hookLock

}  // namespace

void installHumanGateRequest(HumanGateRequest request) {
  std::lock_guard guard(hookLock);
  installedRequest = std::move(request);
}

json requestHumanGate(const std::string& reason, const std::string& prompt, const std::optional<std::string>& hint,
                      const std::optional<std::string>& url) {
  HumanGateRequest request;
  {
    std::lock_guard guard(hookLock);
    // Copied so the call below runs unlocked; a gate waiting on its user would otherwise block
    // every install and request.
    request = installedRequest;
  }
  if (!request) return json{{"error", "The human gate is not available in this process"}};
  return request(reason, prompt, hint, url);
}

}  // namespace vexa
