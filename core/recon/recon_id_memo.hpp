#pragma once
// The ids a responder hashed for a session, kept between that session's requests.
//
// A responder answers every request from the request and its current items alone; the index
// it keeps here changes no answer (a changed item list is re-aligned by the index itself), it
// only spares hashing every item again in each round. A session is known by the peer that runs
// it and its key, fresh for each session.
//
// Each peer has one index kept at most, its latest session's: a new session of the peer takes
// the place of its old one. The memo is bounded by the items its indexes hold, not by how many
// sessions it keeps, so devices reconciling at the same time do not push each other's ids out
// while they fit; past the bound the index kept longest ago goes first, and an index larger
// than the bound alone is not kept. An index is taken out while it is in use, so concurrent
// requests never share one, and it is not counted against the bound meanwhile.
#include <cstddef>
#include <list>
#include <mutex>

#include "core/recon/recon_id_index.hpp"

namespace corvetail::core {

/// Three devices of an account reconciling a million-item history with this one at once.
inline constexpr std::size_t kReconIdMemoItems = 3'000'000;

class ReconIdMemo {
 public:
  explicit ReconIdMemo(std::size_t max_items = kReconIdMemoItems, ReconItemIdFn item_id = recon_item_id)
      : max_items_(max_items), item_id_(item_id) {}

  /// The index kept for `peer`'s session `key`, taken out of the memo; a new, empty one when the
  /// peer has none kept or one of another session, which is dropped.
  ReconIdIndex take(ByteView peer, const ReconKey& key);
  /// Keeps `ids` as `peer`'s for its session's next request, in place of any the peer had, then
  /// forgets the indexes kept longest ago while the items kept pass the bound.
  void keep(ByteView peer, ReconIdIndex ids);

  /// The items the kept indexes hold, at most the bound.
  std::size_t kept_items() const;
  /// The memory the kept indexes hold.
  std::size_t kept_bytes() const;

 private:
  struct Kept {
    Bytes peer;
    ReconIdIndex ids;
  };
  /// The peer's entry, or the end; the lock is held.
  std::list<Kept>::iterator find(ByteView peer);

  mutable std::mutex mutex_;
  std::size_t max_items_;
  ReconItemIdFn item_id_;
  std::list<Kept> kept_;  // most recently kept last
  std::size_t items_ = 0;
};

}  // namespace corvetail::core
