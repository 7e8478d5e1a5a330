#pragma once
// The account replica of one store, loaded on first use and kept behind one mutex held only for
// each map operation; store writes happen after the lock is released, so a slow store never
// holds up readers. A failed load leaves the slot empty and the next call tries again; a
// failed save of a read state empties it, so the next use reloads what the store holds.
//
// Errors are the user's sentences; their causes are logged with "[ACCT]" (never a value).
// Settings: "acct:device" (made once, random), "acct:lamport" (the counter, written after every
// stored local change and with every saved read state), "acct:dirty" (marked by every stored
// local change), "acct:vault_partial" (saved with a read state that touched "vault/").
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/account_state/account_replica.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::string_view kAcctBackupError = "No se pudo preparar la copia de seguridad de tu cuenta.";
inline constexpr std::string_view kAcctTooLargeError =
    "Ese elemento es demasiado grande para la copia de seguridad de tu cuenta.";

using AcctTakenRecords = std::vector<std::pair<std::string, AcctRecord>>;

class AccountReplicaSlot {
 public:
  /// `clock` answers the current time in whole seconds (the environment's clock).
  AccountReplicaSlot(SqliteStore& store, std::function<std::int64_t()> clock);

  /// Run before every load, first (the account-switch check); its failure fails the load.
  void set_load_check(std::function<Result<bool>()> check);

  /// A copy of the key's record, deleted or not; none when absent or the replica cannot load.
  std::optional<AcctRecord> record(std::string_view key);
  /// The key's live value; none when absent, deleted or the replica cannot load.
  std::optional<Bytes> value(std::string_view key);
  /// The write rule: stores a changed record, saves the counter and marks the state dirty; while
  /// the calling thread has a write batch open, the batch takes the row instead.
  Result<void> write(std::string_view key, const std::optional<Bytes>& value);
  /// Writes only when the key is not live with exactly these bytes; whether it wrote.
  Result<bool> put_if_changed(std::string_view key, const Bytes& value);
  /// Merges a read state from the nodes and saves what it took, with the counter, the
  /// vault-partial mark (when given and a taken key is under "vault/") and the pending-apply
  /// marks, in one transaction.
  Result<AcctTakenRecords> save_read_state(const AcctMap& read_state, const std::optional<std::string>& vault_partial);
  /// Runs `reader` over the map under the replica's lock (loading it first).
  Result<void> read_map(const std::function<void(const AcctMap&)>& reader);
  /// Every record in key order.
  Result<std::vector<std::pair<std::string, AcctRecord>>> snapshot();
  /// Whether a record of another device of the account was written at `since` or later.
  Result<bool> other_device_wrote_since(std::int64_t since);
  /// This device's Lamport counter.
  Result<std::uint64_t> lamport();
  /// Forgets the replica in memory; the next use reloads it.
  void drop();

  /// Removes deleted records older than 180 days, at most once a day ("acct:pruned_at"),
  /// keeping those of "block/" and "vault/file/" for ever.
  void prune_tombstones();
  /// After 150 days without a sync ("acct:synced_at"), forgets the live records that
  /// `read_state` (everything the nodes hold) lacks, except this device's changes since.
  void forget_unsynced_records(const AcctMap& read_state);

 private:
  // Loads into the slot when empty; the caller holds `mutex_`.
  Result<AccountReplica*> loaded();

  SqliteStore& store_;
  std::function<std::int64_t()> clock_;
  std::function<Result<bool>()> load_check_;
  std::mutex mutex_;
  std::optional<AccountReplica> slot_;
};

}  // namespace corvetail::core
