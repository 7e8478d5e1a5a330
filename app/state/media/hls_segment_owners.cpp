/*
 * Remembers owners of segments and whole videos, up to the capacity for each, and drops the
 * earliest noted when one more arrives. The lookups take a string_view without building a string,
 * and they don't change the eviction order.
 */
#include "app/state/media/hls_segment_owners.hpp"

namespace corvetail::app {

void HlsSegmentOwners::note(const std::string& segment, Owner owner) {
  if (segment.empty() || owner.video.empty() || capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  auto [found, fresh] = owners_.try_emplace(segment, std::move(owner));
  if (!fresh) return;
  order_.push_back(segment);
  // With a capacity of 2 and a, b noted, noting c makes three entries: a leaves the map and the
  // queue, b and c stay.
  while (owners_.size() > capacity_) {
    owners_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<HlsSegmentOwners::Owner> HlsSegmentOwners::owner_of(std::string_view segment) const {
  std::lock_guard lock(mutex_);
  const auto found = owners_.find(segment);
  if (found == owners_.end()) return std::nullopt;
  return found->second;
}

void HlsSegmentOwners::video_whole(const std::string& video) {
  if (video.empty() || capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  if (!whole_.insert(video).second) return;
  whole_order_.push_back(video);
  while (whole_.size() > capacity_) {
    whole_.erase(whole_order_.front());
    whole_order_.pop_front();
  }
}

bool HlsSegmentOwners::whole(std::string_view video) const {
  std::lock_guard lock(mutex_);
  return whole_.contains(video);
}

}  // namespace corvetail::app
