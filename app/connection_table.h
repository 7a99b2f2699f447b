#pragma once
// The MCP endpoint's connections while they wait for a request or its rest:
// all of them wait on one process-wide context and thread, so an idle
// connection, kept alive or new, costs a socket and nothing more, and each has
// a deadline. Only a whole request moves on to a request thread.
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>

#include <boost/asio/io_context.hpp>

namespace vexa {

// The places of the connections that wait, and whom a newcomer pushes out
// when every place is taken. Used on one thread only.
class ConnectionPlaces {
 public:
  // What a waiting connection has shown of itself. A newcomer pushes out
  // the one waiting longest of the first standing that has anyone, unproven
  // before kept alive; one sending is never pushed out.
  enum class Standing {
    unproven,   // new, or sending a head not yet seen whole
    keptAlive,  // served an authorized request and waits for the next
    sending,    // the body of an authorized request is arriving
  };

  struct Entry {
    Standing standing;
    std::list<std::function<void()>>::iterator at;
  };

  explicit ConnectionPlaces(std::size_t capacity) : capacity_(capacity) {}

  std::size_t capacity() const { return capacity_; }

  // Admits a connection that waits; when every place is taken, the one to
  // push out is removed and its close hook runs. Nothing when no one may be
  // pushed out: the newcomer is refused and the caller closes it.
  std::optional<Entry> admit(std::function<void()> close, Standing standing);
  // The connection has shown more of itself: it waits as one of that standing
  // from now on.
  void promote(Entry& entry, Standing standing);
  void forget(Entry entry);
  // The request is whole and is served, or an event stream is open, until
  // releaseBusy; a busy connection is never pushed out.
  void moveToBusy(Entry entry);
  void releaseBusy() { --busy_; }

  std::size_t waiting() const;
  std::size_t busy() const { return busy_; }

 private:
  std::size_t capacity_;
  std::array<std::list<std::function<void()>>, 3> waiting_;  // by standing, oldest first
  std::size_t busy_ = 0;
  bool warnedFull_ = false;
};

class ConnectionTable {
 public:
  static ConnectionTable& shared();

  boost::asio::io_context& context() { return io_; }

  // How many connections may be open at once, from the descriptor limit.
  std::size_t capacity() const { return places_.capacity(); }

  // The places; on the context's thread only.
  ConnectionPlaces& places() { return places_; }

 private:
  ConnectionTable();

  boost::asio::io_context io_;
  ConnectionPlaces places_;
};

}  // namespace vexa
