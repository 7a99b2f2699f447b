#pragma once
// The process-wide concurrent queues, one pool per priority.
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/post.hpp>
#include <functional>

namespace vexa::base {

enum class Priority { userInitiated, utility, background };

boost::asio::thread_pool& concurrentPool(Priority priority);

inline void postConcurrent(Priority priority, std::function<void()> task) {
  boost::asio::post(concurrentPool(priority), std::move(task));
}

}  // namespace vexa::base
