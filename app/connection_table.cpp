#include "app/connection_table.h"

#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include "base/log.h"

namespace vexa {
namespace {

// Half of what is left after a reserve for the rest of the process: tool
// calls open files, databases and browser connections of their own.
std::size_t capacityFromDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  std::size_t available = limit.rlim_cur > 256 ? (limit.rlim_cur - 128) / 2 : 16;
  return std::clamp<std::size_t>(available, 16, 4096);
}

}  // namespace

ConnectionTable& ConnectionTable::shared() {
  // Never destroyed: connections may outlive the server that accepted them.
  static auto* table = new ConnectionTable();
  return *table;
}

ConnectionTable::ConnectionTable() : capacity_(capacityFromDescriptorLimit()) {
  std::thread([this] {
    auto work = boost::asio::make_work_guard(io_);
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        Log::error("mcp-http", std::string("connection handler failed: ") + e.what());
      }
    }
  }).detach();
}

std::optional<ConnectionTable::Entry> ConnectionTable::admitReading(std::function<void()> close) {
  if (reading_.size() + busy_.load() >= capacity_) {
    if (!warnedFull_) {
      Log::error("mcp-http", "Connection limit of " + std::to_string(capacity_) +
                                 " reached; closing the connections that wait longest");
      warnedFull_ = true;
    }
    if (reading_.empty()) return std::nullopt;
    auto oldest = std::move(reading_.front());
    reading_.pop_front();
    oldest();
  } else if (reading_.size() + busy_.load() < capacity_ / 2) {
    warnedFull_ = false;
  }
  reading_.push_back(std::move(close));
  return std::prev(reading_.end());
}

void ConnectionTable::forget(Entry entry) { reading_.erase(entry); }

void ConnectionTable::moveToBusy(Entry entry) {
  reading_.erase(entry);
  ++busy_;
}

void ConnectionTable::releaseBusy() { --busy_; }

}  // namespace vexa
