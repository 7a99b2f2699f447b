#pragma once
// The MCP endpoint's connections while they wait for a request or its rest:
// all of them wait on one process-wide context and thread, so an idle
// connection, kept alive or new, costs a socket and nothing more, and each has
// a deadline. Only a whole request moves on to a request thread.
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>

namespace vexa {

class ConnectionTable {
 public:
  static ConnectionTable& shared();

  boost::asio::io_context& context() { return io_; }

  // How many connections may be open at once, from the descriptor limit.
  std::size_t capacity() const { return capacity_; }

  using Entry = std::list<std::function<void()>>::iterator;

  // On the context's thread: admits a connection still reading its request.
  // At capacity the connection waiting longest is pushed out (its close hook
  // runs) to make room; when every open connection is busy, the newcomer is
  // refused and the caller closes it.
  std::optional<Entry> admitReading(std::function<void()> close);
  // On the context's thread: the connection closed while still reading.
  void forget(Entry entry);
  // On the context's thread: the request is whole and is served, or an event
  // stream is open, until releaseBusy.
  void moveToBusy(Entry entry);
  void releaseBusy();

 private:
  ConnectionTable();

  boost::asio::io_context io_;
  std::size_t capacity_;
  std::list<std::function<void()>> reading_;  // oldest first; the context's thread only
  std::atomic<std::size_t> busy_{0};
  bool warnedFull_ = false;  // the context's thread only
};

}  // namespace vexa
