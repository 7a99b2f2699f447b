#include "base/concurrent_pool.h"

#include <algorithm>
#include <thread>

namespace vexa::base {

boost::asio::thread_pool& concurrentPool(Priority priority) {
  // Work on these pools may block on semaphores, so they are wider than the
  // core count; the pools live for the whole process.
  static const std::size_t width = std::max(8u, 2 * std::thread::hardware_concurrency());
  static auto* userInitiated = new boost::asio::thread_pool(width);
  static auto* utility = new boost::asio::thread_pool(width);
  static auto* background = new boost::asio::thread_pool(std::max<std::size_t>(2, width / 4));
  switch (priority) {
    case Priority::userInitiated: return *userInitiated;
    case Priority::utility: return *utility;
    case Priority::background: return *background;
  }
  return *utility;
}

}  // namespace vexa::base
