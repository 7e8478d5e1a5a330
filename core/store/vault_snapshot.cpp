/*
 * Gathers, for each album with one of the given names, the ids of the files in it and in the
 * albums below it, or nothing while the vault is incomplete. The work runs in one deferred
 * transaction, so the completeness check, the album list and the member queries see the same
 * state. The tree is built in memory from parent ids and then walked once per matching album.
 */
#include "core/store/vault_snapshot.hpp"

#include <map>
#include <tuple>

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

using Snapshots = std::optional<std::vector<VaultAlbumSnapshot>>;

// Either signal is enough: a waiting key under "vault/", or the marker row in config. Only the
// marker's presence counts, not its value.
Result<bool> vault_incomplete(Connection& reader) {
  // '0' is the character right after '/', so the range holds exactly the keys starting with
  // "vault/": "vault/file/x" is inside, "vault0" is not.
  auto pending = query_int(reader, "SELECT COUNT(*) FROM acct_apply_pending WHERE key >= 'vault/' AND key < 'vault0'");
  if (!pending) return tl::unexpected(pending.error());
  auto marker = query_optional(reader, "SELECT 1 FROM config WHERE key = ?1",
                               [](const Statement& row) { return row.column_int(0); }, "acct:vault_partial");
  if (!marker) return tl::unexpected(marker.error());
  return marker->has_value() || *pending > 0;
}

// The join leaves out members that have no vault row.
constexpr std::string_view kMembers =
    "SELECT sf.cid FROM shared_file_albums sfa JOIN shared_files sf ON sf.cid = sfa.cid WHERE sfa.album_id = ?1";

// The sub-tree's members, each album of it queried once (the statement comes from the
// connection's cache, so it is prepared once); the visited set ends a parent cycle.
Result<std::set<std::string>> subtree_cids(Connection& reader,
                                           const std::map<std::string, std::vector<std::string>>& children,
                                           const std::string& root) {
  // Being a set, it lists a file once even if it sits in both an album and its sub-album.
  std::set<std::string> cids;
  std::set<std::string> visited{root};
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    // The id is moved out first because pop_back destroys the element.
    const std::string id = std::move(stack.back());
    stack.pop_back();
    auto rows = query_list(reader, kMembers, [](const Statement& row) { return utf8_text(row, 0); }, id);
    if (!rows) return tl::unexpected(rows.error());
    cids.insert(rows->begin(), rows->end());
    const auto found = children.find(id);
    if (found == children.end()) continue;
    for (const auto& child : found->second) {
      if (visited.insert(child).second) stack.push_back(child);
    }
  }
  return cids;
}

Result<Snapshots> read_snapshot(Connection& reader, const std::set<std::string>& names) {
  auto incomplete = vault_incomplete(reader);
  if (!incomplete) return tl::unexpected(incomplete.error());
  // An absent result means the vault can't be judged yet; a present but empty list means it is
  // complete and has no album of those names. Callers must keep the two apart.
  if (*incomplete) return Snapshots{};
  auto albums = query_list(reader, "SELECT id, name, parent_id FROM shared_albums ORDER BY created_at DESC",
                           [](const Statement& row) -> Result<std::tuple<std::string, std::string, std::string>> {
                             std::tuple<std::string, std::string, std::string> album;
                             return RequiredColumns(row)
                                 .text(0, std::get<0>(album))
                                 .text(1, std::get<1>(album))
                                 .text(2, std::get<2>(album))
                                 .finish(album);
                           });
  if (!albums) return tl::unexpected(albums.error());
  std::map<std::string, std::vector<std::string>> children;
  // Built from all albums before filtering by name, since a sub-album's files count whatever it is
  // called.
  for (const auto& [id, name, parent] : *albums) children[parent].push_back(id);
  std::vector<VaultAlbumSnapshot> snapshots;
  for (const auto& [id, name, parent] : *albums) {
    // Names needn't be unique: two albums of the same name give two snapshots, told apart by id. A
    // match nested in another match gets its own snapshot, and its files appear in both.
    if (!names.contains(name)) continue;
    auto cids = subtree_cids(reader, children, id);
    if (!cids) return tl::unexpected(cids.error());
    snapshots.push_back(VaultAlbumSnapshot{id, name, std::move(*cids)});
  }
  return Snapshots{std::move(snapshots)};
}

}  // namespace

Result<Snapshots> collect_vault_snapshot(SqliteStore& store, const std::set<std::string>& names) {
  auto reader = store.acquire_read_connection();
  return in_transaction(*reader, TransactionKind::Deferred,
                        [&](Connection& connection) { return read_snapshot(connection, names); });
}

}  // namespace corvetail::core
