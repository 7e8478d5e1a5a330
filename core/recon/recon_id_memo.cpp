/*
 * Holds id indexes between calls, at most one per peer, oldest kept first. An index is moved out
 * by take and belongs to the caller until keep stores it again. The mutex guards the list and
 * items_, the total size of the held indexes; find expects it to be locked already.
 */
#include "core/recon/recon_id_memo.hpp"

#include <algorithm>

namespace corvetail::core {

std::list<ReconIdMemo::Kept>::iterator ReconIdMemo::find(ByteView peer) {
  return std::find_if(kept_.begin(), kept_.end(), [&](const Kept& entry) { return std::ranges::equal(entry.peer, peer); });
}

ReconIdIndex ReconIdMemo::take(ByteView peer, const ReconKey& key) {
  std::lock_guard lock(mutex_);
  const auto kept = find(peer);
  if (kept == kept_.end()) return ReconIdIndex(key, item_id_);
  // Subtracted before the move below, which may leave the stored index empty.
  items_ -= kept->ids.size();
  // The peer's earlier session is over once it starts another: its ids are of no more use.
  ReconIdIndex ids = kept->ids.key() == key ? std::move(kept->ids) : ReconIdIndex(key, item_id_);
  kept_.erase(kept);
  return ids;
}

void ReconIdMemo::keep(ByteView peer, ReconIdIndex ids) {
  std::lock_guard lock(mutex_);
  if (const auto before = find(peer); before != kept_.end()) {
    items_ -= before->ids.size();
    kept_.erase(before);
  }
  // Without this check, one oversized index would evict every other peer's before being dropped
  // itself.
  if (ids.size() > max_items_) return;
  items_ += ids.size();
  kept_.push_back({Bytes(peer.begin(), peer.end()), std::move(ids)});
  while (items_ > max_items_) {
    items_ -= kept_.front().ids.size();
    kept_.pop_front();
  }
}

std::size_t ReconIdMemo::kept_items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::size_t ReconIdMemo::kept_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const auto& entry : kept_) bytes += entry.ids.held_bytes();
  return bytes;
}

}  // namespace corvetail::core
