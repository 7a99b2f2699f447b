#pragma once
// How Vexa ends once threads other than the main one may run.

namespace vexa::base {

// Ends the process with `status` once the log has written what it holds (or
// a quarter of a second has passed: a stalled log file must not keep Vexa
// from ending), without exit()'s handlers and static destructors. Work on
// other threads cannot be stopped halfway, and that teardown would pull from
// under it what it uses: the crypto library's state, the toolkit's globals,
// the platform's backends and every other static.
[[noreturn]] void endProcess(int status);

}  // namespace vexa::base
