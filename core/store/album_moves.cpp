/*
 * Moves an album under another one, or to the top level, after checking that the tree stays a
 * tree. The checks, the update and the search for the new root share one transaction. A refused
 * move is an ordinary outcome that holds its reason, while a Result error means that the store
 * failed; a successful move gives the id of the root album above it.
 */
#include "core/store/album_moves.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

struct AlbumFacts {
  std::string parent_id;
  std::string live_kind;
};

// An id without a row gives an empty optional, which checked_move turns into a refusal; only a
// failed query is an error.
Result<std::optional<AlbumFacts>> album_facts(Connection& writer, std::string_view id) {
  return query_optional(
      writer, "SELECT parent_id, live_kind FROM shared_albums WHERE id = ?1",
      [](const Statement& row) -> Result<AlbumFacts> {
        AlbumFacts facts;
        return RequiredColumns(row).text(0, facts.parent_id).text(1, facts.live_kind).finish(facts);
      },
      id);
}

// The parent of `id`; '' for a top-level album and for an id without a row.
Result<std::string> parent_of(Connection& writer, std::string_view id) {
  auto facts = album_facts(writer, id);
  if (!facts) return tl::unexpected(facts.error());
  return *facts ? (*facts)->parent_id : std::string();
}

// Walks up from the destination: the moved album met on the way refuses the move, and so does
// a chain that needs a 65th lookup (a cycle, or a tree deeper than anyone builds).
Result<std::optional<AlbumMoveRefusal>> check_chain(Connection& writer, std::string_view album_id,
                                                    std::string_view parent_id) {
  std::string current(parent_id);
  for (int lookups = 0;;) {
    if (current.empty()) return std::optional<AlbumMoveRefusal>{};
    // Moving A under C, where C lies in B and B in A, looks up C and then B, arrives at A and is
    // refused.
    if (current == album_id) return std::optional<AlbumMoveRefusal>{AlbumMoveRefusal::OwnBranch};
    auto parent = parent_of(writer, current);
    if (!parent) return tl::unexpected(parent.error());
    if (++lookups == kAlbumChainLookups) return std::optional<AlbumMoveRefusal>{AlbumMoveRefusal::TooDeep};
    current = std::move(*parent);
  }
}

Result<std::string> tree_root(Connection& writer, std::string start) {
  // The bound ends the walk even on a cycle. `start` advances only to a parent that is not empty,
  // so the last album reached is returned.
  for (int lookups = 0; lookups < kAlbumChainLookups; ++lookups) {
    auto parent = parent_of(writer, start);
    if (!parent) return tl::unexpected(parent.error());
    if (parent->empty()) break;
    start = std::move(*parent);
  }
  return start;
}

Result<AlbumMoveOutcome> checked_move(Connection& writer, std::string_view album_id, std::string_view parent_id) {
  auto album = album_facts(writer, album_id);
  if (!album) return tl::unexpected(album.error());
  if (!*album) return AlbumMoveOutcome{AlbumMoveRefusal::NoAlbum};
  if (!(*album)->live_kind.empty()) return AlbumMoveOutcome{AlbumMoveRefusal::LiveAlbum};
  // An empty parent means the top level, where there is no destination to check and no cycle can
  // arise.
  if (!parent_id.empty()) {
    auto destination = album_facts(writer, parent_id);
    if (!destination) return tl::unexpected(destination.error());
    if (!*destination) return AlbumMoveOutcome{AlbumMoveRefusal::NoDestination};
    // Must come before check_chain, which would report the same case as OwnBranch on its first
    // step.
    if (parent_id == album_id) return AlbumMoveOutcome{AlbumMoveRefusal::IntoItself};
    // Only "foreign" bars a destination, whereas the moved album itself must have no live kind at
    // all.
    if ((*destination)->live_kind == "foreign") return AlbumMoveOutcome{AlbumMoveRefusal::FollowedDestination};
    auto refused = check_chain(writer, album_id, parent_id);
    if (!refused) return tl::unexpected(refused.error());
    if (*refused) return AlbumMoveOutcome{**refused};
  }
  // Where the album journal's triggers are installed, this update also records the album and both
  // its old and its new parent.
  auto moved = execute_sql(writer, "UPDATE shared_albums SET parent_id = ?2 WHERE id = ?1", album_id, parent_id);
  if (!moved) return tl::unexpected(moved.error());
  // Starts from the destination, or from the album itself when it went to the top level and so is
  // its own root.
  auto root = tree_root(writer, std::string(parent_id.empty() ? album_id : parent_id));
  if (!root) return tl::unexpected(root.error());
  return AlbumMoveOutcome{std::move(*root)};
}

}  // namespace

Result<AlbumMoveOutcome> move_album(SqliteStore& store, std::string_view album_id, std::string_view parent_id) {
  auto writer = store.lock_writer();
  // Immediate takes SQLite's write lock before the first read, so the chain that was checked
  // cannot change before the update.
  return in_transaction(*writer, TransactionKind::Immediate,
                        [&](Connection& connection) { return checked_move(connection, album_id, parent_id); });
}

}  // namespace corvetail::core
