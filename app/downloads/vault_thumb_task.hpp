#pragma once
// The vault's thumbnail pieces that only another machine has: every 5 s the task looks whether
// something that can bring them changed (a restore finished, a device of the account came or
// went, the network changed) or a retry is due, and then asks the account's other devices for
// them and hands those a Lethe node keeps to the background lane. Retries are spaced out while
// pieces stay missing (60, 120, 300, 600, then 1,800 s) and come every 1,800 s once none is.
//
//   spawn(io, boxed(vault_thumb_task(vault_thumb_parts(state, folder, own))));   // its slot
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/state.hpp"
#include "core/node/dial_notifier.hpp"
#include "core/node/sibling_link_table.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kVaultThumbBatch = 64;

/// The three values whose change can start a pass.
struct VaultThumbSnapshot {
  std::optional<std::int64_t> restore_finish;
  std::uint64_t devices = 0;
  std::uint64_t dials = 0;
};

/// The task's memory between checks; a restart begins with none, so the first check runs.
struct VaultThumbGate {
  std::optional<VaultThumbSnapshot> last;
  std::optional<p2p::Instant> next_due;
  /// When a change of the devices last started a pass.
  std::optional<p2p::Instant> device_stamp;
  std::uint64_t passes = 0;
  /// A change of the devices waits for its spacing.
  bool pending = false;
};

/// Whether to run a pass now, the gate updated.
bool vault_thumb_gate_check(VaultThumbGate& gate, const VaultThumbSnapshot& snapshot, p2p::Instant now);

/// The spacing after a pass that found pieces missing, by the passes counted before it.
p2p::Duration vault_thumb_retry_spacing(std::uint64_t passes);

struct VaultThumbParts {
  p2p::PeerId own;
  std::shared_ptr<p2p::TimerSource> timers;
  std::shared_ptr<core::SiblingLinkTable> devices;
  std::shared_ptr<core::DialNotifier> dials;
  std::shared_ptr<swarm_task::LetheRegistry> lethe_registry;
  /// The lanes, which carry the requests to devices and to the background lane.
  std::shared_ptr<DownloadLanes> lanes;
  /// The recorded restore's finish (store work, off the runtime); none: no finished restore.
  std::function<p2p::BoxFuture<std::optional<std::int64_t>>()> restore_finish;
  /// `vault_thumbnails_to_fetch` (store and disk work, off the runtime).
  std::function<p2p::BoxFuture<std::vector<std::string>>()> missing_thumbnails;
  std::function<std::uint64_t()> unix_now;
};

/// The parts over the node's state, its store and the blocking pool.
VaultThumbParts vault_thumb_parts(const AppState& state, core::SqliteStorePtr store, std::filesystem::path data_folder,
                                  p2p::PeerId own);

/// Never ends.
p2p::Task<void> vault_thumb_task(VaultThumbParts parts);

}  // namespace corvetail::app::downloads
