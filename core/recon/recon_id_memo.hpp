#pragma once
// The ids a responder hashed for a session, kept between that session's requests.
//
// A responder answers every request from the request and its current items alone; the index
// it keeps here changes no answer (a changed item list is re-aligned by the index itself), it
// only spares hashing every item again in each round. A session is known by its key, fresh for
// each session. The memo holds the few most recent sessions and forgets the older ones; an index
// is taken out while it is in use, so concurrent requests never share one.
#include <cstddef>
#include <deque>
#include <mutex>

#include "core/recon/recon_id_index.hpp"

namespace corvetail::core {

class ReconIdMemo {
 public:
  explicit ReconIdMemo(std::size_t sessions = 2) : sessions_(sessions) {}

  /// The index kept for `key`, taken out of the memo; a new, empty one when none is kept.
  ReconIdIndex take(const ReconKey& key);
  /// Keeps `ids` for the next request of its session, forgetting the least recently kept beyond the bound.
  void keep(ReconIdIndex ids);

 private:
  std::mutex mutex_;
  std::size_t sessions_;
  std::deque<ReconIdIndex> kept_;  // most recently kept last
};

}  // namespace corvetail::core
