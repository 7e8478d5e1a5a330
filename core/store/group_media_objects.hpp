#pragma once
// The media objects a group's messages name, as the storage figures count them and the storage
// clean-ups remove them: each main file once, with the HLS pieces of the video it is (a piece is
// an object of its own, with its own file); the same for given main files, whatever group names
// them, as a stopped download leaves them; and the objects the user published
// (an own message carries them, or the vault holds them as own media), whose file here may be the
// only copy there is. Read-only, one read connection per call. Synchronous.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct GroupMediaObject {
  std::string cid;
  /// The HLS init piece and segments its messages name, each once, in the order first named.
  std::vector<std::string> pieces;
};

/// The distinct non-empty `media_cid` of the group's messages, in byte order, each with what
/// its messages name beside it.
Result<std::vector<GroupMediaObject>> list_group_media_objects(SqliteStore& store, std::string_view group_id);

/// The objects of `media_cids` some message names, in byte order, each with what the messages
/// naming it, in any group, name beside it. One statement: the list is bounded by SQLite's
/// parameter limit.
Result<std::vector<GroupMediaObject>> list_media_objects(SqliteStore& store,
                                                        const std::vector<std::string>& media_cids);

/// The media ids of the messages `own_sender` sent and of the vault's own media.
Result<std::set<std::string>> list_own_media_cids(SqliteStore& store, ByteView own_sender);

}  // namespace corvetail::core
