#pragma once
// Work whose recursion depth the input decides (a syntax tree of a planted
// file) runs on a thread with a stack sized for it, not on whatever thread
// happens to call.
#include <cstddef>
#include <functional>

namespace vexa::base {

// Runs the task on a thread of its own with a stack of the given size and
// waits for it; runs it inline when no such thread can be made.
void runWithStack(size_t stackBytes, const std::function<void()>& task);

}  // namespace vexa::base
