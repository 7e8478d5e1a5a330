#pragma once
// The account's own chat links (`chat_links`). Rows are never deleted: a used or revoked link
// stays so that its token keeps being recognised.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/store/pchat_rows.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Stores a new link; an existing token is left as it is.
Result<void> insert_chat_link(SqliteStore& store, const ChatLinkRow& link);
Result<std::optional<ChatLinkRow>> get_chat_link(SqliteStore& store, ByteView token);
/// Newest first; among equal creation times the link stored last first.
Result<std::vector<ChatLinkRow>> list_chat_links(SqliteStore& store);
/// True when the token exists (also when it was revoked before).
Result<bool> revoke_chat_link(SqliteStore& store, ByteView token);
/// Records one use, the acceptance of a request that came through the link, when the link still
/// works for it at `now`: not expired, and reusable or unused. A revocation does not stop it: it
/// keeps new requests out (their filing refuses the link), not those that came before it. True
/// when it worked.
Result<bool> use_chat_link(SqliteStore& store, ByteView token, std::int64_t now);

}  // namespace corvetail::core
