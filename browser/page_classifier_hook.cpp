/*
 * Keeps one process-wide set of classifier callbacks behind a mutex. Each pass copies the set
 * under the lock and calls the copy after releasing it, so a callback may install hooks without
 * deadlocking.
 */
#include "browser/page_classifier_hook.h"

#include <mutex>

namespace vexa {
namespace {

std::mutex hookLock;
PageClassifierHooks installedHooks;  // guarded by hookLock

PageClassifierHooks hooks() {
  std::lock_guard guard(hookLock);
  return installedHooks;
}

}  // namespace

void installPageClassifierHooks(PageClassifierHooks hooks) {
  std::lock_guard guard(hookLock);
  installedHooks = std::move(hooks);
}

void observePageNodes(const json& nodes, const std::string& source) {
  if (auto observe = hooks().observe) observe(nodes, source);
}

void classifyPageTools(const json& tools, const std::string& source) {
  if (auto classify = hooks().classifyTools) classify(tools, source);
}

}  // namespace vexa
