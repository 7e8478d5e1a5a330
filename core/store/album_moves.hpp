#pragma once
// Moving an album within the tree with the tree's rules checked in the same write transaction
// as the move, so that two moves running at once cannot together close a cycle:
//   - a live album (own or followed) is never moved, not even to the top level;
//   - nothing moves into a followed album, into itself or into its own branch;
//   - a destination with 64 or more albums above it is refused as a probable cycle.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Lookups a walk up the tree makes at most (so 63 albums above a destination are accepted).
inline constexpr int kAlbumChainLookups = 65;

enum class AlbumMoveRefusal {
  NoAlbum,
  LiveAlbum,
  NoDestination,
  IntoItself,
  FollowedDestination,
  OwnBranch,
  TooDeep,
};

/// The moved album's new tree root (the destination's root, or the album itself when moved to
/// the top level), or the rule that refused the move (nothing then changed).
using AlbumMoveOutcome = std::variant<std::string, AlbumMoveRefusal>;

/// `parent_id` '' moves the album to the top level.
Result<AlbumMoveOutcome> move_album(SqliteStore& store, std::string_view album_id, std::string_view parent_id);

}  // namespace corvetail::core
