#pragma once
// What a chat link says before the user sends a request through it, and the name a group
// member last used: the two answers of the private-chat commands that read other people's
// words without trusting them.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/records/pchat_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// The preview of a link text. A link that does not read is invalid with "bad_signature" when
/// its signature failed and "bad_format" otherwise, every other field empty. A link of the
/// user's own peer is invalid with "self" and no chat is looked up; otherwise a link whose
/// expiry is not 0 and is at or before `now_secs` is invalid with "expired". Except for
/// "self", `existing_chat_id` names the newest direct chat with the link's peer when that chat
/// is one to talk in ("" when there is none, the store fails, or the chat still waits for the
/// answer to the user's own request: a link of the person is a new way to ask them).
ChatLinkPreview chat_link_preview(std::string_view link_text, ByteView own_peer, std::uint64_t now_secs,
                                  core::SqliteStore& store);

/// The name `peer_id_text` last used in the group among its 5000 latest senders, cleaned like
/// every shown name; "" when the peer never posted there, the text is no peer id, or the store
/// fails.
std::string group_member_name(core::SqliteStore& store, std::string_view group_id, std::string_view peer_id_text);

}  // namespace corvetail::app
