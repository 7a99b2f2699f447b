#pragma once
// Shared values whose last holder does not pay for freeing them: the delete
// runs on a thread of its own at an index job's priority. A search that
// happens to hold the last reference to an index a job has just replaced
// would otherwise spend a good part of a second freeing it before answering.
#include <memory>

#include "base/serial_queue.h"

namespace plim {

vexa::base::SerialQueue& plimReleaseQueue();

template <typename T>
std::shared_ptr<const T> plimFreedAside(T value) {
  return std::shared_ptr<const T>(new T(std::move(value)), [](const T* gone) {
    try {
      plimReleaseQueue().post([gone] { delete gone; });
    } catch (...) {
      delete gone;  // no memory to queue it: freed here after all
    }
  });
}

}  // namespace plim
