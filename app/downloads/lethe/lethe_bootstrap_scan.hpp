#pragma once
// The Lethe bootstrap scan: the media the node's own groups already carry are the first
// objects a Lethe node keeps. 30 s after start, then every 1,800 s, while the role is on, every
// media reference of the stored messages (main file, thumbnail, HLS pieces) that the node does
// not keep yet goes to the ingest's local queue, with the sender as the place to fetch it from.
// Switching the role off ends a running pass at the next reference; a closed ingest queue ends
// it with a warning. The queue is bounded, so a long walk waits instead of flooding the ingest.
// A role switched on while the node runs gets one pass of its own 1 s later, which never
// repeats: the periodic scan started with the node stays the only one that comes back.
//
//   p2p::spawn(io, p2p::boxed(lethe_bootstrap_scan(parts)));
//   p2p::spawn(io, p2p::boxed(lethe_bootstrap_once(parts)));   // on each switch to on
#include <memory>

#include "app/downloads/lethe/ingest_request.hpp"
#include "app/state/network/lethe_cells.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kLetheBootstrapFirstPass = std::chrono::seconds(30);
inline constexpr auto kLetheBootstrapEvery = std::chrono::seconds(1800);
inline constexpr auto kLetheBootstrapAfterSwitch = std::chrono::seconds(1);

struct LetheBootstrapParts {
  core::SqliteStorePtr store;
  std::shared_ptr<LetheSettingsCell> settings;
  p2p::Sender<IngestRequest> ingest;
  std::shared_ptr<p2p::TimerSource> timers;
};

/// One pass (its summary logged unless the role went off during it).
p2p::Task<void> run_lethe_bootstrap_pass(LetheBootstrapParts& parts);

/// Runs for the life of the program.
p2p::Task<void> lethe_bootstrap_scan(LetheBootstrapParts parts);

/// One pass 1 s from now, then ends.
p2p::Task<void> lethe_bootstrap_once(LetheBootstrapParts parts);

}  // namespace corvetail::app::downloads
