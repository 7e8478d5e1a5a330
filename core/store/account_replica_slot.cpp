/*
 * Answers account-state questions from a map in memory that is filled from `acct_state` on first
 * use. Operations on the map lock `mutex_`, get the replica through loaded(), and copy out what
 * they need before the lock goes. Local changes pass through replica_write and states read from
 * the nodes through acct_merge_all; the resulting rows are then stored outside the lock. The
 * Lamport counter travels with them as a setting, and the two clean-up methods remove records from
 * both the map and the table.
 */
#include "core/store/account_replica_slot.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/account_state/acct_setting_numbers.hpp"
#include "core/store/account_dirty.hpp"
#include "core/store/account_records.hpp"
#include "core/store/account_write_batch.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kDeviceSetting = "acct:device";
constexpr std::string_view kLamportSetting = "acct:lamport";
constexpr std::string_view kVaultPartialSetting = "acct:vault_partial";
constexpr std::string_view kPrunedAtSetting = "acct:pruned_at";
constexpr std::string_view kSyncedAtSetting = "acct:synced_at";

constexpr std::int64_t kPruneIntervalS = 86'400;
constexpr std::int64_t kTombstoneAgeLimitS = 15'552'000;   // 180 days
// Stays below kTombstoneAgeLimitS: after 150 days offline, a tombstone written since the last sync
// is still at least 30 days short of the pruning age.
constexpr std::int64_t kLongOfflineS = 12'960'000;         // 150 days
constexpr std::int64_t kSecondsPerDay = 86'400;

// The setting's text; a store failure is logged and reads as missing.
std::optional<std::string> acct_setting(SqliteStore& store, std::string_view key) {
  auto text = get_config(store, key);
  if (text) return *text;
  spdlog::warn("[ACCT] no se pudo leer el ajuste {}: {}", key, text.error().message);
  return std::nullopt;
}

void save_acct_setting(SqliteStore& store, std::string_view key, std::string_view value) {
  if (auto done = set_config(store, key, value); !done) {
    spdlog::warn("[ACCT] no se pudo guardar el ajuste {}: {}", key, done.error().message);
  }
}

// A missing or unreadable setting is parsed as empty text. The callers that read a time this way
// take 0 to mean that it never happened.
std::uint64_t acct_setting_u64(SqliteStore& store, std::string_view key) {
  return parse_acct_u64(acct_setting(store, key).value_or(""));
}

std::uint64_t load_device_id(SqliteStore& store) {
  if (auto device = parse_acct_device(acct_setting(store, kDeviceSetting).value_or(""))) return *device;
  // libsodium has to be initialised before its random generator is used.
  ensure_sodium();
  std::uint64_t device = 0;
  randombytes_buf(&device, sizeof device);
  save_acct_setting(store, kDeviceSetting, format_acct_device(device));
  return device;
}

// True means that the tombstone is kept: prune_tombstones skips these keys. "vault/file/a"
// matches, "vault/a" does not.
bool pruned_for_ever(std::string_view key) { return key.starts_with("block/") || key.starts_with("vault/file/"); }

}  // namespace

AccountReplicaSlot::AccountReplicaSlot(SqliteStore& store, std::function<std::int64_t()> clock)
    : store_(store), clock_(std::move(clock)) {}

// A replica that is already loaded is not checked again; a new check first counts at the next
// load, for example after drop().
void AccountReplicaSlot::set_load_check(std::function<Result<bool>()> check) {
  std::lock_guard lock(mutex_);
  load_check_ = std::move(check);
}

// The pointer leads into `slot_`, so it is valid only while the caller still holds `mutex_`:
// drop() may empty the slot once the lock is free.
Result<AccountReplica*> AccountReplicaSlot::loaded() {
  if (slot_) return &*slot_;
  if (load_check_) {
    // Only a failed Result stops the load; the bool inside it is not looked at. The check runs
    // with `mutex_` held, and since that mutex is not recursive, it must not call back into this
    // slot.
    if (auto checked = load_check_(); !checked) return tl::unexpected(checked.error());
  }
  auto rows = list_acct_state(store_);
  if (!rows) {
    spdlog::warn("[ACCT] no se pudo leer la réplica del estado: {}", rows.error().message);
    return fail(std::string(kAcctBackupError));
  }
  AccountReplica replica;
  for (const auto& row : *rows) acct_merge(replica.map, row.key, acct_record_of(row));
  replica.device = load_device_id(store_);
  // write() stores a row first and the counter after it, so a stop in between leaves the setting
  // behind. Taking the larger value covers that: 7 saved and 9 seen in the map gives 9.
  replica.lamport = std::max(acct_setting_u64(store_, kLamportSetting), replica.map.seen_lamport);
  // The slot is filled last, once everything is read, so an earlier failure never leaves a
  // half-built replica in it.
  slot_ = std::move(replica);
  return &*slot_;
}

std::optional<AcctRecord> AccountReplicaSlot::record(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto replica = loaded();
  if (!replica) return std::nullopt;
  const auto found = (*replica)->map.records.find(key);
  if (found == (*replica)->map.records.end()) return std::nullopt;
  return found->second;
}

std::optional<Bytes> AccountReplicaSlot::value(std::string_view key) {
  auto held = record(key);
  if (!held) return std::nullopt;
  return std::move(held->value);
}

Result<void> AccountReplicaSlot::write(std::string_view key, const std::optional<Bytes>& value) {
  const std::int64_t now_s = clock_();
  PchatResult<std::optional<RecordV1>> row;
  std::uint64_t counter = 0;
  {
    std::lock_guard lock(mutex_);
    auto replica = loaded();
    if (!replica) return tl::unexpected(replica.error());
    row = replica_write(**replica, key, value, now_s);
    // Read under the same lock as replica_write, so that it is the counter as this change left it
    // and not as a later writer did.
    counter = (*replica)->lamport;
  }
  if (!row) {
    spdlog::warn("[ACCT] no se pudo anotar un cambio del estado: {}", record_error_text(row.error()));
    return fail(std::string(row.error() == RecordError::TooLarge ? kAcctTooLargeError : kAcctBackupError));
  }
  // No row means that there is nothing to store, so the counter and the dirty mark are left alone
  // too.
  if (!*row) return {};
  // An open write batch of this thread stores the row, the counter and the mark at its commit.
  auto unbatched = acct_batch_push(std::move(**row));
  // Nothing came back, so the batch has taken the row and its owner does the storing.
  if (!unbatched) return {};
  if (auto stored = put_acct_state(store_, std::span(&*unbatched, 1)); !stored) {
    spdlog::warn("[ACCT] no se pudo guardar un cambio del estado: {}", stored.error().message);
    return fail(std::string(kAcctBackupError));
  }
  // A counter that cannot be saved is only logged; the write still succeeds, because its row is
  // already stored.
  save_acct_setting(store_, kLamportSetting, std::to_string(counter));
  mark_account_dirty(store_, now_s);
  return {};
}

Result<bool> AccountReplicaSlot::put_if_changed(std::string_view key, const Bytes& value) {
  // An absent or deleted key reads as none, which never equals the bytes, not even empty ones, so
  // it is written. A replica that cannot load also reads as none, and write() then returns the
  // load error.
  if (this->value(key) == value) return false;
  if (auto written = write(key, value); !written) return tl::unexpected(written.error());
  return true;
}

Result<AcctTakenRecords> AccountReplicaSlot::save_read_state(const AcctMap& read_state,
                                                             const std::optional<std::string>& vault_partial) {
  AcctTakenRecords taken;
  std::uint64_t counter = 0;
  {
    std::lock_guard lock(mutex_);
    auto replica = loaded();
    if (!replica) return tl::unexpected(replica.error());
    for (auto& key : acct_merge_all((*replica)->map, read_state)) {
      // Relies on acct_merge_all returning only keys that are in the map, as the result of find is
      // used without a test. The record is copied because it is needed after the lock is released.
      AcctRecord record = (*replica)->map.records.find(key)->second;
      taken.emplace_back(std::move(key), std::move(record));
    }
    catch_up_lamport(**replica);
    counter = (*replica)->lamport;
  }
  // When the merge took nothing, the store is not touched, and the saved counter stays as it was.
  if (taken.empty()) return taken;

  std::vector<RecordV1> rows;
  rows.reserve(taken.size());
  bool touches_vault = false;
  for (const auto& [key, record] : taken) {
    rows.push_back(acct_row(key, record));
    touches_vault = touches_vault || key.starts_with("vault/");
  }
  std::vector<SettingPair> settings = {{std::string(kLamportSetting), std::to_string(counter)}};
  // If only "block/a" was taken, the vault mark keeps its old value; one taken key such as
  // "vault/a" is enough to save the new one.
  if (vault_partial && touches_vault) settings.emplace_back(std::string(kVaultPartialSetting), *vault_partial);
  if (auto saved = acct_save(store_, rows, settings, true); !saved) {
    spdlog::warn("[ACCT] no se pudo guardar el estado leído: {}", saved.error().message);
    // The map already holds the merged records but the store does not, so the replica has to be
    // reloaded. drop() locks `mutex_` itself and can be called here only because the block above
    // has released it.
    drop();
    return fail(std::string(kAcctBackupError));
  }
  return taken;
}

Result<std::vector<std::pair<std::string, AcctRecord>>> AccountReplicaSlot::snapshot() {
  std::lock_guard lock(mutex_);
  auto replica = loaded();
  if (!replica) return tl::unexpected(replica.error());
  return std::vector<std::pair<std::string, AcctRecord>>((*replica)->map.records.begin(),
                                                         (*replica)->map.records.end());
}

Result<void> AccountReplicaSlot::read_map(const std::function<void(const AcctMap&)>& reader) {
  std::lock_guard lock(mutex_);
  auto replica = loaded();
  if (!replica) return tl::unexpected(replica.error());
  // Runs with `mutex_` held: the reader must not call this slot again, which would deadlock, nor
  // keep the reference after it returns.
  reader((*replica)->map);
  return {};
}

Result<bool> AccountReplicaSlot::other_device_wrote_since(std::int64_t since) {
  std::lock_guard lock(mutex_);
  auto replica = loaded();
  if (!replica) return tl::unexpected(replica.error());
  const auto device = (*replica)->device;
  // Scans the whole map, and tombstones count as well as live records.
  return std::any_of((*replica)->map.records.begin(), (*replica)->map.records.end(), [&](const auto& entry) {
    return entry.second.device != device && entry.second.wall_s >= since;
  });
}

Result<std::uint64_t> AccountReplicaSlot::lamport() {
  std::lock_guard lock(mutex_);
  auto replica = loaded();
  if (!replica) return tl::unexpected(replica.error());
  return (*replica)->lamport;
}

void AccountReplicaSlot::drop() {
  std::lock_guard lock(mutex_);
  slot_.reset();
}

void AccountReplicaSlot::prune_tombstones() {
  const std::int64_t now_s = clock_();
  const std::uint64_t last = acct_setting_u64(store_, kPrunedAtSetting);
  // The 128-bit subtraction keeps the sign, which int64 minus uint64 would lose. With a clock set
  // back, 900 now against 1000 saved gives -100, which is below the interval, so the run is
  // skipped. A saved 0 always runs.
  if (last > 0 && static_cast<__int128>(now_s) - last < kPruneIntervalS) return;
  // Saved first: a run that fails below is not tried again before tomorrow.
  save_acct_setting(store_, kPrunedAtSetting, std::to_string(now_s));

  std::vector<std::string> removed;
  {
    std::lock_guard lock(mutex_);
    auto replica = loaded();
    if (!replica) return;
    const __int128 limit = static_cast<__int128>(now_s) - kTombstoneAgeLimitS;
    auto& records = (*replica)->map.records;
    for (auto it = records.begin(); it != records.end();) {
      const AcctRecord& record = it->second;
      // With now at 20'000'000 the limit is 4'448'000: a tombstone from 4'447'999 goes and one
      // from 4'448'000 stays. Records with a time of zero or less are never pruned.
      if (record.deleted() && record.wall_s > 0 && record.wall_s < limit && !pruned_for_ever(it->first)) {
        // The key is copied before erase, which destroys the entry and hands back the next
        // iterator.
        removed.push_back(it->first);
        it = records.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (removed.empty()) return;
  if (auto deleted = delete_acct_record(store_, removed); !deleted) {
    // The rows stay; the next load brings the tombstones back.
    spdlog::warn("[ACCT] no se pudieron quitar las lápidas viejas: {}", deleted.error().message);
    return;
  }
  spdlog::info("[ACCT] {} lápida(s) vieja(s) retirada(s)", removed.size());
  mark_account_dirty(store_, now_s);
}

void AccountReplicaSlot::forget_unsynced_records(const AcctMap& read_state) {
  const std::int64_t now_s = clock_();
  const std::uint64_t synced = acct_setting_u64(store_, kSyncedAtSetting);
  // Without a recorded sync there is no offline time to measure, so nothing is forgotten.
  if (synced == 0) return;
  const __int128 offline_s = static_cast<__int128>(now_s) - synced;
  if (offline_s < kLongOfflineS) return;

  std::vector<std::string> forgotten;
  {
    std::lock_guard lock(mutex_);
    auto replica = loaded();
    if (!replica) return;
    for (const auto& [key, record] : (*replica)->map.records) {
      // Tombstones stay even when the nodes lack them, so a deletion is not lost here.
      if (record.deleted() || read_state.records.contains(key)) continue;
      // This device's own changes since the last sync are what the nodes must still get.
      const bool own_since_sync = record.device == (*replica)->device && record.wall_s > static_cast<__int128>(synced);
      if (!own_since_sync) forgotten.push_back(key);
    }
  }
  if (forgotten.empty()) return;
  // The rows go first and the map entries after, the reverse of prune_tombstones, so a failure
  // here leaves both as they were.
  if (auto deleted = delete_acct_record(store_, forgotten); !deleted) {
    spdlog::warn("[ACCT] no se pudo olvidar lo que los nodos ya no tienen: {}", deleted.error().message);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // The lock was released in between and the slot may have been emptied, so the replica is
    // fetched again. Erasing a key that is no longer there does nothing.
    if (auto replica = loaded()) {
      for (const auto& key : forgotten) (*replica)->map.records.erase(key);
    }
  }
  spdlog::warn("[ACCT] la réplica llevaba {} días sin sincronizar: {} registro(s) que los nodos ya no tienen no se "
               "vuelven a subir",
               static_cast<std::int64_t>(offline_s / kSecondsPerDay), forgotten.size());
}

}  // namespace corvetail::core
