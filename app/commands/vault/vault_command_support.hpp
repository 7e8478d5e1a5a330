#pragma once
// What the vault and album commands share: a sender's peer id as text, the claim of an
// album's account-state keys after the user's gesture, the followed-album guard, whether a
// content id is used by a private chat (never announced then), and the kept inline thumbnail.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// Takes the album, and each listed file and its membership, into this account when the
/// account state had marked them as another's. Content ids that are not 1 to 128 ASCII
/// letters, digits, "-" or "_" are left out. Never fails (the claim logs its own failure).
void claim_album_keys(core::SqliteStore& store, const std::string& album_id, const std::vector<std::string>& cids);

/// `claim_album_keys` for the album, then for each album below it, each with its own files.
void claim_album_tree_keys(core::SqliteStore& store, const std::string& album_id);

/// The album's kind is "foreign" (a followed live album); false without a row or on error.
bool is_followed_album(core::SqliteStore& store, std::string_view album_id);

/// Writes the inline thumbnail a message carried to data/"thumbs_hq"/cid unless a file is
/// there; failures are ignored.
void keep_hq_thumb(const std::filesystem::path& data_folder, const std::string& cid, ByteView thumb);

}  // namespace corvetail::app
