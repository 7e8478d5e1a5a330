#include "core/recon/recon_id_memo.hpp"

#include <algorithm>

namespace corvetail::core {

ReconIdIndex ReconIdMemo::take(const ReconKey& key) {
  std::lock_guard lock(mutex_);
  const auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const ReconIdIndex& ids) { return ids.key() == key; });
  if (kept == kept_.end()) return ReconIdIndex(key, recon_item_id);
  ReconIdIndex ids = std::move(*kept);
  kept_.erase(kept);
  return ids;
}

void ReconIdMemo::keep(ReconIdIndex ids) {
  std::lock_guard lock(mutex_);
  kept_.push_back(std::move(ids));
  while (kept_.size() > sessions_) kept_.pop_front();
}

}  // namespace corvetail::core
