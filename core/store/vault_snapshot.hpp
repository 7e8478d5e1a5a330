#pragma once
// The local albums an album card may have been made from: for a set of names, every album
// bearing one, with the content ids of its whole sub-tree, read in one consistent view. While
// the vault is incomplete with respect to the account state (vault records from other devices
// still to apply, or the sync's "acct:vault_partial" marker) there is no answer at all.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct VaultAlbumSnapshot {
  std::string id;
  std::string name;
  std::set<std::string> cids;  ///< members of the album or of any album below it
  bool operator==(const VaultAlbumSnapshot&) const = default;
};

/// Newest created first; absent while the vault is incomplete. Names match exactly.
Result<std::optional<std::vector<VaultAlbumSnapshot>>> collect_vault_snapshot(SqliteStore& store,
                                                                              const std::set<std::string>& names);

}  // namespace corvetail::core
