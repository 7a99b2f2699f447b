#pragma once
// A "filter-trace" line with the whole milliseconds a scope took, written
// however the scope is left.
#include <chrono>
#include <string>

#include "base/log.h"

namespace vexa::filter {

class TraceTimer {
 public:
  explicit TraceTimer(std::string prefix) : prefix_(std::move(prefix)) {}
  TraceTimer(const TraceTimer&) = delete;
  TraceTimer& operator=(const TraceTimer&) = delete;
  ~TraceTimer() { Log::info("filter-trace", prefix_ + std::to_string(elapsedMillis(started_))); }

  using Clock = std::chrono::steady_clock;
  static long long elapsedMillis(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  }

 private:
  std::string prefix_;
  Clock::time_point started_ = Clock::now();
};

}  // namespace vexa::filter
