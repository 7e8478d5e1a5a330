#pragma once
// The journal of changes that may make album cards stale (`album_card_changes`): triggers
// append one key per change, the vault's card watcher reads after its cursor and purges up to
// it. Keys: "card/<group>/<message>", "album/<album id>" ('' for the top level), "piece/<cid>",
// "gkey/<group>", "mkey/<settings key>". Sequence numbers only grow (AUTOINCREMENT), and a row
// is numbered inside the transaction that appends it, so rows become visible in order.
#include <cstdint>
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct AlbumCardChange {
  std::int64_t seq = 0;
  std::string key;
  bool operator==(const AlbumCardChange&) const = default;
};

/// Installs the partial index of album card messages and the eighteen journal triggers; each
/// statement is "IF NOT EXISTS", so a second run changes nothing and a run that failed half
/// way is completed by the next.
Result<void> create_album_message_index(SqliteStore& store);

/// The highest sequence number present, 0 for an empty journal.
Result<std::int64_t> get_album_card_seq(SqliteStore& store);
/// Every row after `after`, oldest first.
Result<std::vector<AlbumCardChange>> list_album_card_changes(SqliteStore& store, std::int64_t after);
/// Removes the rows up to and including `up_to`.
Result<void> purge_album_card_changes(SqliteStore& store, std::int64_t up_to);

}  // namespace corvetail::core
