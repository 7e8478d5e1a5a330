#pragma once
// The sweep of partial downloads (the "purge_partials_at_startup" slot): 5 s after start and then
// every 6 h, the account's "media" folder loses the ".part" files whose object is complete on
// disk or that nobody wrote for more than 7 days (with their side records), and the side records
// left without their ".part". Files of downloads a lane runs, whose part writer is open, or whose
// purge was asked for at most 300 s ago (the lanes purge those) stay.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/downloads/part_writer/part_writer.hpp"
#include "app/downloads/sweep/purge_requests.hpp"
#include "app/state/cid_set.hpp"
#include "app/state/state.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kPartialSweepDelay = std::chrono::seconds(5);
inline constexpr auto kPartialSweepEvery = std::chrono::seconds(21'600);
inline constexpr auto kPartialStale = std::chrono::seconds(604'800);

struct PartialSweepCounts {
  std::uint64_t purged = 0;
  std::uint64_t purged_bytes = 0;
  std::uint64_t orphans = 0;
  bool operator==(const PartialSweepCounts&) const = default;
};

/// One sweep, blocking (disk and store). `store` may be null: nothing counts as complete then.
PartialSweepCounts sweep_partial_downloads(const std::filesystem::path& account, core::SqliteStore* store,
                                           const CidSet& running, PartWriterRegistry& writers,
                                           const PurgeRequests& purges, std::chrono::system_clock::time_point now,
                                           p2p::Instant monotonic_now);

p2p::Task<void> run_partial_sweep(AppState state, std::filesystem::path account);

}  // namespace corvetail::app::downloads
