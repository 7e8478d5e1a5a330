/*
 * Polls for changes that could bring missing vault thumbnails and asks for them when one occurs.
 * Each round takes a snapshot of the restore finish, device version and dial generation, and
 * vault_thumb_gate_check compares it with the previous one. When the gate opens, a pass lists the
 * missing thumbnails, asks the account's other devices, queues those with Lethe holders and writes
 * the next due time back into the gate. Rounds run strictly one after another, so the gate lives
 * in the task without a lock.
 */
#include "app/downloads/vault_thumb_task.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/vault_thumbnails_to_fetch.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/media/media_command_state.hpp"
#include "core/media/lethe_registry.hpp"
#include "core/store/restore_marks.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

constexpr auto kVaultThumbFirstCheck = 20s;
constexpr auto kVaultThumbCheckEvery = 5s;
constexpr auto kVaultThumbIdleSpacing = 1800s;
constexpr auto kVaultThumbDeviceSpacing = 30s;

// "Run": a pass that a waiting device change was folded into stamps it.
bool vault_thumb_run(VaultThumbGate& gate, p2p::Instant now) {
  if (gate.pending) gate.device_stamp = now;
  gate.pending = false;
  return true;
}

// For a pass started with a device change in view: the stamp begins the 30 s spacing for the next
// such change, and one already waiting is absorbed.
bool vault_thumb_run_and_stamp(VaultThumbGate& gate, p2p::Instant now) {
  gate.pending = false;
  gate.device_stamp = now;
  return true;
}

VaultThumbSnapshot vault_thumb_snapshot(const VaultThumbParts& parts, std::optional<std::int64_t> restore_finish) {
  return VaultThumbSnapshot{restore_finish, parts.devices->version(), parts.dials->current_generation()};
}

std::vector<p2p::PeerId> vault_thumb_other_devices(const VaultThumbParts& parts) {
  std::vector<p2p::PeerId> devices;
  for (const auto& [peer, link] : parts.devices->snapshot().devices) {
    if (peer != parts.own) devices.push_back(peer);
  }
  return devices;
}

// Each device is asked for the full list, and each batch is awaited before the next: 150
// thumbnails go out as 64, 64 and 22.
p2p::Task<void> ask_vault_thumb_devices(DownloadLanes& lanes, const std::vector<p2p::PeerId>& devices,
                                        const std::vector<std::string>& thumbs) {
  for (const auto& device : devices) {
    for (std::size_t start = 0; start < thumbs.size(); start += kVaultThumbBatch) {
      const auto end = std::min(thumbs.size(), start + kVaultThumbBatch);
      auto sending = lanes.request_media_from_peer(device, {thumbs.begin() + start, thumbs.begin() + end});
      co_await std::move(sending);
    }
  }
}

// Only thumbnails a Lethe node keeps go to the lane: without one nobody else can bring them.
std::size_t queue_vault_thumbs_kept_by_lethe(const VaultThumbParts& parts, DownloadLanes& lanes,
                                             const std::vector<std::string>& thumbs) {
  std::vector<core::LethePeer> entries;
  // The entries are copied out once, so every thumbnail is judged against the same holders and the
  // same time.
  parts.lethe_registry->use([&](swarm_task::LetheRegistry& registry) { entries = registry.entries(); });
  const auto now = parts.unix_now();
  std::size_t queued = 0;
  for (const auto& cid : thumbs) {
    if (core::pick_lethe_holders(cid, entries, now).empty()) continue;
    lanes.background(LaneRequest{parts.own, cid});
    ++queued;
  }
  return queued;
}

p2p::Task<void> vault_thumb_pass(const VaultThumbParts& parts, VaultThumbGate& gate) {
  auto listing = parts.missing_thumbnails();
  const auto thumbs = co_await std::move(listing);
  if (thumbs.empty()) {
    // With nothing missing, the spacing starts over and the next look is 1,800 s away unless the
    // snapshot changes first.
    gate.next_due = parts.timers->now() + kVaultThumbIdleSpacing;
    gate.passes = 0;
    co_return;
  }
  const auto& lanes = parts.lanes;
  const auto devices = vault_thumb_other_devices(parts);
  // The coroutine keeps references to devices and thumbs, so it must finish while these locals are
  // alive.
  auto asking = ask_vault_thumb_devices(*lanes, devices, thumbs);
  co_await std::move(asking);
  const auto queued = queue_vault_thumbs_kept_by_lethe(parts, *lanes, thumbs);
  spdlog::info(
      "[BAUL-MINI] {} miniatura(s) del Baúl sin pieza: pedidas a {} dispositivo(s) de la cuenta y {} a la cola de "
      "los nodos",
      thumbs.size(), devices.size(), queued);
  // Timed from the end of the sending. The count is read before it is raised, so the first pass
  // that finds pieces missing is followed by 60 s.
  gate.next_due = parts.timers->now() + vault_thumb_retry_spacing(gate.passes);
  // Held at the maximum, since wrapping to 0 would bring the short spacings back.
  if (gate.passes < std::numeric_limits<std::uint64_t>::max()) ++gate.passes;
}

std::uint64_t vault_thumb_unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, not a huge unsigned number.
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

// The order of the cases matters: first check, changed dials, restore or devices, then a due
// retry. The last snapshot is replaced on every check, so a change is seen only once; a device
// change that may not run yet has to survive in pending and next_due.
bool vault_thumb_gate_check(VaultThumbGate& gate, const VaultThumbSnapshot& snapshot, p2p::Instant now) {
  if (!gate.last) {
    gate.last = snapshot;
    gate.passes = 0;
    return vault_thumb_run(gate, now);
  }
  const auto last = *gate.last;
  gate.last = snapshot;
  const bool device_changed = snapshot.devices != last.devices;
  // A changed dial generation runs at once, whatever the device spacing says.
  if (snapshot.dials != last.dials) {
    gate.passes = 0;
    return device_changed ? vault_thumb_run_and_stamp(gate, now) : vault_thumb_run(gate, now);
  }
  // A finish that disappears is no change; only a present value that differs from the last one is.
  const bool restore_changed = snapshot.restore_finish && snapshot.restore_finish != last.restore_finish;
  if (!restore_changed && !device_changed) {
    if (gate.next_due && now >= *gate.next_due) return vault_thumb_run(gate, now);
    return false;
  }
  gate.passes = 0;
  if (!device_changed) return vault_thumb_run(gate, now);
  if (restore_changed) return vault_thumb_run_and_stamp(gate, now);
  // With a stamp at 100 s, a device change at 110 s is too early and makes the gate due by 130 s
  // at the latest. The run at that time finds pending set and moves the stamp.
  if (!gate.device_stamp || now >= *gate.device_stamp + kVaultThumbDeviceSpacing) {
    return vault_thumb_run_and_stamp(gate, now);
  }
  gate.pending = true;
  const auto spaced = *gate.device_stamp + kVaultThumbDeviceSpacing;
  // An earlier retry keeps its time, and its pass then covers the waiting change too.
  gate.next_due = gate.next_due ? std::min(*gate.next_due, spaced) : spaced;
  return false;
}

p2p::Duration vault_thumb_retry_spacing(std::uint64_t passes) {
  static constexpr std::chrono::seconds kSpacing[] = {60s, 120s, 300s, 600s};
  // Passes 0 to 3 pick 60, 120, 300 and 600 s; from 4 on the idle spacing applies.
  if (passes < std::size(kSpacing)) return kSpacing[passes];
  return kVaultThumbIdleSpacing;
}

VaultThumbParts vault_thumb_parts(const AppState& state, core::SqliteStorePtr store, std::filesystem::path data_folder,
                                  p2p::PeerId own) {
  auto restore_finish = [store] {
    // The work gets its own copy of store, so it does not refer back to this closure.
    return on_blocking_pool<std::optional<std::int64_t>>(
        [store]() -> std::optional<std::int64_t> {
          auto record = core::load_restore_status(*store);
          return record ? record->finished_at : std::nullopt;
        },
        std::nullopt);
  };
  auto missing_thumbnails = [store, data_folder = std::move(data_folder), park = state.downloads->park] {
    return on_blocking_pool<std::vector<std::string>>(
        [store, data_folder, park] { return vault_thumbnails_to_fetch(*store, data_folder, *park); }, {});
  };
  return VaultThumbParts{std::move(own),
                         state.timers,
                         state.device_peers,
                         core::dial_notifier(),
                         state.discovery.lethe_registry,
                         state.media_commands->lanes(),
                         std::move(restore_finish),
                         std::move(missing_thumbnails),
                         vault_thumb_unix_now};
}

// The parts are taken by value so that the coroutine owns them across its suspensions; each pass
// only borrows them.
p2p::Task<void> vault_thumb_task(VaultThumbParts parts) {
  auto first = parts.timers->sleep(kVaultThumbFirstCheck);
  co_await std::move(first);
  VaultThumbGate gate;
  for (;;) {
    auto reading = parts.restore_finish();
    const auto restore_finish = co_await std::move(reading);
    if (vault_thumb_gate_check(gate, vault_thumb_snapshot(parts, restore_finish), parts.timers->now())) {
      auto pass = vault_thumb_pass(parts, gate);
      co_await std::move(pass);
    }
    auto pause = parts.timers->sleep(kVaultThumbCheckEvery);
    co_await std::move(pause);
  }
}

}  // namespace corvetail::app::downloads
