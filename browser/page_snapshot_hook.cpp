/*
 * Keeps one process-wide hook behind a mutex and runs it for a view; installing again replaces the
 * earlier hook, and an empty one turns views off.
 */
#include "browser/page_snapshot_hook.h"

#include <mutex>

namespace vexa {
namespace {

std::mutex hookLock;
PageSnapshotHook installedHook;  // guarded by hookLock

}  // namespace

void installPageSnapshotHook(PageSnapshotHook hook) {
  std::lock_guard guard(hookLock);
  installedHook = std::move(hook);
}

std::optional<PageSnapshotView> viewPageSnapshot(CDPClient& client, const PageNodes& nodes,
                                                 const std::optional<std::string>& query, int lineLimit) {
  PageSnapshotHook hook;
  {
    // Copied under the lock and called after it, so a slow hook does not hold up an install.
    std::lock_guard guard(hookLock);
    hook = installedHook;
  }
  if (!hook) return std::nullopt;
  return hook(client, nodes, query, lineLimit);
}

}  // namespace vexa
