#pragma once
// What storage clean-ups removed and the downloads the user stopped, kept from the lanes and the
// prefetches until the user opens it (an express request lifts the mark), each with its cause,
// which the page tells the user. The lanes and the
// prefetches ask at every turn, so the marks answer from memory; the store keeps a copy
// (core/store/kept_from_background.hpp) that start-up reads back, so that a restart hands none
// of that media back to them. Each mark made in this run knows when it was made: an object
// asked for before its clean-up or stop and arriving after it is not kept. At most
// core::kKeptFromBackgroundMax marks, the oldest going first, as in the store. One lock, held for
// each lookup or change; the store is written outside it.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/blocking_pool.hpp"
#include "core/store/kept_from_background.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// The interface's name of a cause: "stopped", "cleanup", or "" when it is not known.
std::string_view kept_cause_name(core::KeptCause cause);

class KeptFromBackground {
 public:
  /// Start-up: the store's marks, as made at `now`, and the store later changes are written to
  /// (a lifted mark's row goes through `spawn`). A store that cannot be read keeps no marks.
  /// Blocking.
  void load(core::SqliteStorePtr store, BlockingSpawn spawn, p2p::Instant now);
  /// Marks the objects for `cause` at `now` (Unix seconds `unix_now` in the store); a store
  /// failure is logged and the marks hold for this run. Blocking (store).
  void keep(const std::vector<std::string>& cids, core::KeptCause cause, p2p::Instant now, std::int64_t unix_now);
  bool contains(std::string_view cid) const;
  /// Why the object is kept away; none when it is not.
  std::optional<core::KeptCause> cause(std::string_view cid) const;
  /// Marked at or after `asked`: nobody has asked for the object since a clean-up removed it.
  bool kept_since(std::string_view cid, p2p::Instant asked) const;
  /// The user asks for the object: its mark goes, the stored one too. Whether it had one.
  bool release(std::string_view cid);

 private:
  struct Mark {
    std::uint64_t order = 0;
    p2p::Instant at{};
    core::KeptCause cause = core::KeptCause::Unknown;
  };
  void mark(const std::string& cid, core::KeptCause cause, p2p::Instant at);

  mutable std::mutex mutex_;
  std::map<std::string, Mark, std::less<>> marks_;
  /// The marks by age, the oldest first.
  std::map<std::uint64_t, std::string> by_age_;
  std::uint64_t next_order_ = 0;
  core::SqliteStorePtr store_;
  BlockingSpawn spawn_;
};

}  // namespace corvetail::app
