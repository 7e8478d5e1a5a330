#pragma once
// The Lethe node keeps to its promise: fragments outside its shard go, and once the stored
// total passes the capacity by more than 5 %, the least valuable fragments go (never served
// first, then least recently served, then oldest stored) until the total fits the capacity.
// The loop runs a pass every 60 s (plus the pass's own time) while the role is on and the
// capacity is above 0, and after each pass gives the quota the store's total again.
//
//   p2p::spawn(io, p2p::boxed(lethe_eviction_loop(parts)));
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/state/network/lethe_cells.hpp"
#include "core/media/lethe_quota.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kLetheEvictionEvery = std::chrono::seconds(60);

/// The capacity plus a twentieth, saturating.
std::uint64_t lethe_high_water_mark(std::uint64_t capacity);

/// Whether the fragment belongs to the shard (`bits` 0 or no prefixes yet: everything does).
bool in_lethe_shard(std::string_view cid, const std::vector<std::string>& prefixes, std::uint8_t bits);

/// One pass over the store's fragment rows and their files; it reports through its log lines.
void run_lethe_eviction(core::SqliteStore& store, const std::filesystem::path& data_folder, std::uint64_t capacity,
                        const std::vector<std::string>& prefixes, std::uint8_t bits);

struct LetheEvictionParts {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  std::shared_ptr<LetheSettingsCell> settings;
  /// Gives the capacity at each pass and takes the usage after it.
  std::shared_ptr<core::LetheQuota> quota;
  std::shared_ptr<p2p::TimerSource> timers;
};

/// Runs for the life of the program.
p2p::Task<void> lethe_eviction_loop(LetheEvictionParts parts);

}  // namespace corvetail::app::downloads
