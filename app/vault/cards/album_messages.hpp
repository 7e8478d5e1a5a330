#pragma once
// The building blocks every part of the album-message work shares. An album message (album
// card) is a group message of type "application/x-corvetail-album" whose text is the album's
// manifest: its files with content ids and keys, its folder tree and, for an own live album,
// its pointer. Its album-source record ("album-source:<group>:<message>") names the local
// album it was made from or matched to. Synchronous; nothing here logs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/vault/cards/album_card_ref.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

inline constexpr std::string_view kAlbumCardType = "application/x-corvetail-album";

/// (cid, filename) of every entry of "files", in order; nothing when the text is no JSON, has
/// no "files" array, or one entry lacks a string "cid" or "filename".
std::optional<std::vector<std::pair<std::string, std::string>>> parse_album_files(std::string_view manifest);

/// Stores the keys of the manifest's files that this node does not know yet (never over a
/// stored key); the number of entries it tried to store.
std::size_t import_album_keys(core::SqliteStore& store, std::string_view manifest);

std::string album_source_key(std::string_view group_id, std::string_view message_id);
/// The stored "album-source:" value; the store's error as text.
tl::expected<std::optional<std::string>, std::string> get_album_source(core::SqliteStore& store,
                                                                      std::string_view group_id,
                                                                      std::string_view message_id);
/// Records the album a card carries, replacing any earlier record.
tl::expected<void, std::string> set_album_source(core::SqliteStore& store, std::string_view group_id,
                                                 std::string_view message_id, std::string_view album_id);
/// The cards `own_peer_id` sent, in every group, whose album-source record names `album_id`,
/// oldest first: what goes when that album was deleted; the store's error as text.
tl::expected<std::vector<AlbumCardRef>, std::string> album_cards_of_deleted_album(core::SqliteStore& store,
                                                                                  ByteView own_peer_id,
                                                                                  std::string_view album_id);
/// Forgets "album-wait:<group>:<message>"; a failure is dropped.
void clear_album_wait(core::SqliteStore& store, std::string_view group_id, std::string_view message_id);

/// Every string of the value (never an object's key) that the map names is replaced.
void remap_json_strings(nlohmann::json& value, const std::unordered_map<std::string, std::string>& map);

/// Whether the own account wrote the message: its sealed inner copy opens with the group's key,
/// is signed, and names the own peer id with the same text and album name. No without an inner
/// copy or a usable key; the store's error as text.
tl::expected<bool, std::string> album_message_proven_own(core::SqliteStore& store, const core::ChatMessage& message,
                                                         ByteView own_peer_id);

tl::expected<bool, std::string> is_private_chat_group(core::SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::app
