/*
 * Turns the player's need into a yes or no on asking the ledger who serves the object. Head starts
 * are ruled out first, then a segment's recorded range is tried, then the recent seeks.
 */
#include "app/downloads/ledger/player_sources.hpp"

#include "app/downloads/seeking/head_start.hpp"
#include "app/downloads/seeking/seek_router.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr std::uint64_t kSegmentSpanMax = 12'582'912;
constexpr std::uint64_t kRecentSeeksMax = 2'097'152;

std::uint64_t total_length(const std::vector<ByteRange>& ranges) {
  std::uint64_t total = 0;
  for (const auto& [start, end] : ranges) {
    // An inverted range counts as zero, and the sum stops at UINT64_MAX, so a wrapped total cannot
    // pass for a short one.
    const std::uint64_t length = end > start ? end - start : 0;
    total = total > UINT64_MAX - length ? UINT64_MAX : total + length;
  }
  return total;
}

}  // namespace

std::set<p2p::PeerId> ledger_player_sources(const ChunkLedger& ledger, const HeadStartRegistry& head_starts,
                                            const SeekRouter& router, std::string_view cid, PlayerNeed need,
                                            std::uint64_t key, Instant now) {
  // The router and the registry are asked before the ledger is locked, each under its own lock.
  if (need == PlayerNeed::None || head_starts.head_start_contains(cid)) return {};
  if (need == PlayerNeed::Segment) {
    // A recorded range settles the answer even when it is empty or too long; only a missing one
    // falls through to the recent seeks.
    if (auto range = router.segment_range(cid, key, now)) {
      const bool short_range = range->first < range->second && range->second - range->first <= kSegmentSpanMax;
      return short_range ? ledger.ledger_serving_sources(cid, std::nullopt, now) : std::set<p2p::PeerId>{};
    }
  }
  auto recent = router.seek_router_recent(cid, now);
  // The limit is inclusive: two 1 MiB seeks pass, one byte more gives an empty set.
  if (!recent || total_length(*recent) > kRecentSeeksMax) return {};
  return ledger.ledger_serving_sources(cid, recent, now);
}

}  // namespace corvetail::app::downloads
