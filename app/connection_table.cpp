#include "app/connection_table.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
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

// Whom a newcomer pushes out, first to last. One sending its request is
// never among them: that call is under way.
constexpr std::array pushOutOrder{ConnectionPlaces::Standing::unproven, ConnectionPlaces::Standing::keptAlive};

}  // namespace

std::optional<ConnectionPlaces::Entry> ConnectionPlaces::admit(std::function<void()> close, Standing standing) {
  std::size_t open = waiting() + busy_;
  if (open >= capacity_) {
    if (!warnedFull_) {
      Log::error("mcp-http", "Connection limit of " + std::to_string(capacity_) +
                                 " reached; closing idle connections first");
      warnedFull_ = true;
    }
    auto from = std::find_if(pushOutOrder.begin(), pushOutOrder.end(),
                             [&](Standing s) { return !waiting_[static_cast<std::size_t>(s)].empty(); });
    if (from == pushOutOrder.end()) return std::nullopt;
    auto& list = waiting_[static_cast<std::size_t>(*from)];
    auto pushedOut = std::move(list.front());
    list.pop_front();
    pushedOut();
  } else if (open < capacity_ / 2) {
    warnedFull_ = false;
  }
  auto& list = waiting_[static_cast<std::size_t>(standing)];
  list.push_back(std::move(close));
  return Entry{standing, std::prev(list.end())};
}

void ConnectionPlaces::promote(Entry& entry, Standing standing) {
  if (entry.standing == standing) return;
  auto& from = waiting_[static_cast<std::size_t>(entry.standing)];
  auto& to = waiting_[static_cast<std::size_t>(standing)];
  to.splice(to.end(), from, entry.at);
  entry.standing = standing;
}

void ConnectionPlaces::forget(Entry entry) { waiting_[static_cast<std::size_t>(entry.standing)].erase(entry.at); }

void ConnectionPlaces::moveToBusy(Entry entry) {
  forget(entry);
  ++busy_;
}

std::size_t ConnectionPlaces::waiting() const {
  std::size_t count = 0;
  for (const auto& list : waiting_) count += list.size();
  return count;
}

ConnectionTable& ConnectionTable::shared() {
  // Never destroyed: connections may outlive the server that accepted them.
  static auto* table = new ConnectionTable();
  return *table;
}

ConnectionTable::ConnectionTable() : places_(capacityFromDescriptorLimit()) {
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

}  // namespace vexa
