/*
 * Runs an endless loop that rescores peers from the store and, on some cycles, purges old
 * moderation rows. Group scores are written first and global ones afterwards, from the set of
 * peers gathered on the way. The loop keeps only its cycle counter between rounds; everything else
 * is read from the store again.
 */
#include "app/periodic_tasks/reputation_task.hpp"

#include <spdlog/spdlog.h>

#include <set>

#include "core/store/groups.hpp"
#include "core/store/reputation_rows.hpp"
#include "core/store/reputation_upkeep.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/base58.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

/// The lower-case hex of the peer id's bytes, when the text is a valid peer id.
std::optional<std::string> peer_hex(const std::string& text) {
  // Text that is not base58 and bytes that are not a peer id both end in nullopt, which makes the
  // caller skip that peer.
  auto bytes = base58_decode(text);
  if (!bytes) return std::nullopt;
  auto peer = p2p::PeerId::from_bytes(*bytes);
  if (!peer) return std::nullopt;
  return hex_encode(peer->to_bytes());
}

void expire_old_rows(core::SqliteStore& store, std::int64_t now) {
  const auto horizon = now - kModerationHorizonSeconds;
  const auto likes = core::purge_likes_before(store, horizon).value_or(0);
  const auto reports = core::purge_reports_before(store, horizon).value_or(0);
  // Runs after the report purge, so tombstones orphaned by it go in the same pass. A failed purge
  // counts as 0.
  const auto tombstones = core::purge_orphan_tombstones(store).value_or(0);
  if (likes + reports + tombstones > 0) {
    spdlog::info("[CLEANUP] Expired {} likes, {} reports, {} orphaned tombstones", likes, reports, tombstones);
  }
}

}  // namespace

std::size_t refresh_reputation(core::SqliteStore& store, std::size_t& group_count) {
  auto groups = core::load_groups(store);
  group_count = groups ? groups->size() : 0;
  // A peer listed in three groups gets three group scores but appears here once, so its global
  // score is refreshed once.
  std::set<std::string> touched;
  if (!groups) return 0;
  for (const auto& group : *groups) {
    auto peers = core::list_reputation_peers(store, group.id);
    if (!peers) continue;
    for (const auto& peer : *peers) {
      const auto hex = peer_hex(peer);
      if (!hex) continue;
      const double score = core::compute_reputation_score(store, group.id, peer, *hex);
      (void)core::update_reputation_score(store, group.id, peer, score);
      touched.insert(peer);
    }
  }
  for (const auto& peer : touched) (void)core::update_global_reputation(store, peer);
  return touched.size();
}

p2p::Task<void> reputation_task(std::shared_ptr<p2p::TimerSource> timers, core::SqliteStorePtr store, EmitEvent emit,
                                std::function<std::int64_t()> now_seconds) {
  std::uint64_t cycles = 0;
  for (;;) {
    co_await timers->sleep(std::chrono::seconds(60));
    std::size_t groups = 0;
    if (const auto touched = refresh_reputation(*store, groups); touched > 0) {
      spdlog::info("[REPUTATION] Recalculated {} peers across {} groups", touched, groups);
      emit("reputation-updated", "null");
    }
    // Incremented before the test, so the first removal comes at cycle 60, not at the start.
    if (++cycles % kCyclesPerCleanup == 0) expire_old_rows(*store, now_seconds());
  }
}

}  // namespace corvetail::app
