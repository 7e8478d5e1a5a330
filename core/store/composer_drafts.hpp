#pragma once
// What the person typed in a conversation's composer and has not sent, one text per group or
// private chat (by its id), kept on this device in the account's own store, so that the page
// finds it again whatever address or window it is served in. A draft lives only while its
// conversation can be written in: none is kept for an id the store holds no group or chat of,
// nor for a blocked chat, and the store's own triggers take it away with the conversation's row
// (leaving, deleting, a chat removed) and as its chat is blocked, whichever road does it.
//
// A draft replaced or emptied here leaves the disk: its page is written with the old words
// zeroed, and the log, which holds the page's earlier images, is wiped once the writer is free
// (wal_checkpointer.hpp).
//
// Each draft carries the time it was typed (milliseconds since the Unix epoch, on this machine's
// clock, as the page read it), and a text typed before the one held never replaces it: texts
// reach the program in any order from pages of several origins (one that kept what was typed
// while the program was off and hands it over at its next load, a window, another tab).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The draft of conversation `id`; "" when there is none.
Result<std::string> get_composer_draft(SqliteStore& store, std::string_view id);

/// Keeps `text`, typed at `typed_at_ms`, as the draft of `id`, replacing the one before unless
/// that one was typed later; an empty text removes it on the same terms. False, and nothing
/// kept, for a conversation that cannot be written in; the test and the write are one
/// statement, so a draft that arrives after its conversation went stays out.
Result<bool> set_composer_draft(SqliteStore& store, std::string_view id, std::string_view text,
                                std::int64_t typed_at_ms);

/// Every draft goes: the store now serves another account.
Result<void> delete_all_composer_drafts(SqliteStore& store);

}  // namespace corvetail::core
