#pragma once
// The open connections of a loopback server (the interface's, the media server's), so that no
// caller can hold it down with connections that never finish a request. Each connection is
// either waiting (for a request head or body, or idle between requests) since some instant, or
// busy (a request being answered, an event stream). At most `capacity` are open: a new connection over the cap takes
// the place of the one that has waited longest, and is refused only when every open one is
// busy. Waiting ones older than the idle limit are closed by `close_idle`.
//
// Closing runs the closer a connection was admitted with (outside the table's lock); the
// connection then leaves the table itself with `remove`. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "p2p/core/timer.hpp"

namespace corvetail::app {

class ConnectionTable {
 public:
  using Id = std::uint64_t;
  using Closer = std::function<void()>;

  explicit ConnectionTable(std::size_t capacity) : capacity_(capacity) {}

  /// Registers a new connection, waiting since `now`; nothing when it must be refused.
  std::optional<Id> admit(Closer close, p2p::Instant now);
  void waiting(Id id, p2p::Instant now);
  void busy(Id id);
  void remove(Id id);
  /// Closes every connection that has been waiting longer than `limit` at `now`.
  void close_idle(p2p::Instant now, p2p::Duration limit);
  std::size_t size() const;

 private:
  struct Entry {
    Closer close;
    std::optional<p2p::Instant> waiting_since;
  };

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<Id, Entry> entries_;
  Id next_id_ = 0;
};

// Removes a connection from the table when its task ends, however it ends.
class ConnectionLease {
 public:
  ConnectionLease(ConnectionTable& table, ConnectionTable::Id id) : table_(table), id_(id) {}
  ConnectionLease(const ConnectionLease&) = delete;
  ~ConnectionLease() { table_.remove(id_); }
  ConnectionTable::Id id() const { return id_; }

 private:
  ConnectionTable& table_;
  ConnectionTable::Id id_;
};

}  // namespace corvetail::app
