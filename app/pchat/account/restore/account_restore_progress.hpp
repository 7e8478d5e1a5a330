#pragma once
// How far a restore has come: what the account state lists (groups, private chats, vault
// files) against what this device already holds, with the sync bookkeeping. It only reads;
// the caller's cache spares decoding again the vault records of files not here yet.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/pchat/service/pchat_service.hpp"
#include "core/store/account_collect.hpp"
#include "core/store/account_replica_slot.hpp"

namespace corvetail::app::pchat {

struct AcctProgress {
  std::optional<std::int64_t> fresh_at;
  std::int64_t synced_at = 0;
  std::uint64_t root_seen = 0;
  std::optional<std::string> error;
  std::uint32_t groups = 0;
  std::uint32_t groups_with_row = 0;
  std::uint32_t groups_archived = 0;
  std::uint32_t groups_with_messages = 0;
  std::uint32_t groups_without_key = 0;
  std::uint32_t chats = 0;
  std::uint32_t chats_here = 0;
  std::uint32_t chats_previewed = 0;
  std::uint32_t chats_pending = 0;
  std::uint32_t vault_files = 0;
  std::uint32_t vault_files_here = 0;
  std::uint32_t vault_thumbs_here = 0;
  bool operator==(const AcctProgress&) const = default;
};

/// Per vault file not held here: the clocks of the record last decoded and whether it counts.
struct VaultCountCache {
  struct Entry {
    std::uint64_t lamport = 0;
    std::uint64_t device = 0;
    bool counts = false;
  };
  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;
};

/// The counts over the replica (under its lock) against `lists`; the replica load's sentence
/// when it cannot load.
Result<AcctProgress> count_account_contents(core::AccountReplicaSlot& replica, const core::AccountLists& lists,
                                            VaultCountCache& cache);

/// The whole snapshot; blocking (a worker thread's).
Result<AcctProgress> account_restore_progress(PchatService& service, core::AccountReplicaSlot& replica,
                                              VaultCountCache& cache);

}  // namespace corvetail::app::pchat
