// The request clock: signed node requests carry strictly increasing times per signing key,
// even when the local clock stands still or a node reports a later time it holds.
#include <spdlog/spdlog.h>

#include <limits>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {
namespace {

std::int64_t saturating_add(std::int64_t value, std::int64_t more) {
  return value > std::numeric_limits<std::int64_t>::max() - more ? std::numeric_limits<std::int64_t>::max()
                                                                  : value + more;
}

}  // namespace

std::int64_t PchatService::next_request_timestamp(const SigningKeyId& key, std::int64_t now) {
  std::lock_guard lock(node_clock_mutex_);
  if (node_clock_.size() >= kNodeClockMaxKeys && !node_clock_.contains(key)) node_clock_.clear();
  const auto found = node_clock_.find(key);
  const std::int64_t last = found == node_clock_.end() ? 0 : found->second;
  const std::int64_t next = std::max(now, saturating_add(last, 1));
  node_clock_.insert_or_assign(key, next);
  return next;
}

void PchatService::note_node_time(const SigningKeyId& key, std::int64_t node_time, std::int64_t now) {
  if (node_time > saturating_add(now, kNodeTimeAheadMax)) {
    spdlog::warn("[PCHAT] un nodo dice guardar una hora {} s por delante: no se cree", node_time - now);
    return;
  }
  std::lock_guard lock(node_clock_mutex_);
  auto& last = node_clock_[key];
  last = std::max(last, node_time);
}

}  // namespace corvetail::app::pchat
