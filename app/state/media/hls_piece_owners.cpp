/*
 * Holds two bounded first-in, first-out records under one mutex, each a keyed container paired
 * with a queue of its keys. An insert adds to both and an eviction removes from both, so the front
 * of the queue names a stored key.
 */
#include "app/state/media/hls_piece_owners.hpp"

namespace corvetail::app {

void HlsPieceOwners::note(const std::string& piece, Owner owner) {
  if (piece.empty() || owner.video.empty() || capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  auto [found, fresh] = owners_.try_emplace(piece, std::move(owner));
  // The first owner noted stands. Queueing the key a second time would leave a stale entry behind
  // after its eviction.
  if (!fresh) return;
  order_.push_back(piece);
  while (owners_.size() > capacity_) {
    owners_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<HlsPieceOwners::Owner> HlsPieceOwners::owner_of(std::string_view piece) const {
  std::lock_guard lock(mutex_);
  const auto found = owners_.find(piece);
  if (found == owners_.end()) return std::nullopt;
  return found->second;
}

void HlsPieceOwners::video_whole(const std::string& video) {
  if (video.empty() || capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  if (!whole_.insert(video).second) return;
  whole_order_.push_back(video);
  while (whole_.size() > capacity_) {
    whole_.erase(whole_order_.front());
    whole_order_.pop_front();
  }
}

bool HlsPieceOwners::whole(std::string_view video) const {
  std::lock_guard lock(mutex_);
  return whole_.contains(video);
}

}  // namespace corvetail::app
