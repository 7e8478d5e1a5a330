#pragma once
// The local copy of withdrawn media: what a message deleted by its author (here or on another
// node) or a deleted group leaves behind. An object goes only once nothing names it any more
// (`is_media_referenced`): a reshare, another group's message or a vault entry keeps it. Then
// all of it goes at once, wherever this node keeps it: its files with their MIME side files in
// the current media root and in the default one (a move between them may have stopped half-way;
// object_files.hpp says which files an object has), its previews in data/"thumbs" and
// data/"thumbs_hq", and the rows that describe it (media_object_rows.hpp), its key among them,
// so the media server can neither find nor open it. Blocking (store and disk): for a worker.
#include <filesystem>
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// For each id in order (a message's pieces, `list_message_media_pieces`, read before its row
/// went): the vault entry that sending it made is dropped when no message names it any more
/// (one the user filed stays), then, when it is a plain object id and a definite "nothing names
/// it" comes back (a failed look-up keeps everything), the object goes as above. The ids that
/// went, in order; each removal's own failure is ignored.
std::vector<std::string> remove_unreferenced_media(SqliteStore& store, const std::filesystem::path& data_folder,
                                                   const std::vector<std::string>& cids);

}  // namespace corvetail::core
