#pragma once
// One page of a group's history as this node serves it to a peer that asks.
//
// Who may read (page_decision.hpp): a proven own device reads a group in the form the store
// keeps, with its likes and reports ("abierta"), and a private chat re-sealed as the chat's rows
// travel ("chat"). Anyone else, written in the group or not, gets its rows in the form they
// travel on its topic, opened parts left out of sealed rows and only sealed rows of a keyed
// group, which only the key's holders open ("cable"). A private chat's partner, whose request
// proves it holds the chat's key, reads the chat's sealed rows alike ("cable"): what it lost of
// the chat (a crash, a cut link) comes back from this side. Anyone else asking for a private chat
// gets an empty page ("vacía"), exactly as for an id this node does not hold, so a stranger
// learns nothing of the chat, not even that it exists. A group this node left or deleted answers
// a member who proves its key with the signed leaves kept of it, its own among them, and with
// what the group's id was made from beside the creator's deletion it kept of it, and anyone else
// who asks with that deletion alone (page_people.hpp), and nothing else ("salidas").
#include <cstdint>
#include <string_view>

#include "core/history/requester_class.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/node/sync_codec.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::core {

struct PreparedPage {
  HistorySyncResponse response;
  std::uint64_t rows = 0;
  std::string_view shape = "vacía";
  /// The summed length of the answer's variable-length fields.
  std::uint64_t bytes = 0;
};

/// The page after `request.after_ts` (after the row `request.after_id` within that second, when
/// named), oldest first, within both caps; `has_more` when rows were left for the next page,
/// which the asker asks after this page's last row (a page with rows is `keyed`). A store
/// failure while reading the page is an error, never a partial page. `identity` (the account's
/// key pair) re-seals own rows of a private chat; without it those rows are left out. `members`
/// is the node's book of the group's people beside its store's own proof: a withdrawal that
/// still waits for its row goes out only when its signer is one of them
/// (core/store/message_deletions.hpp). `now` (Unix seconds) says which kept deletions of groups
/// gone are still passed on.
Result<PreparedPage> prepare_history_page(SqliteStore& store, const p2p::PeerId& requester,
                                          const RequesterAudience& audience, const HistorySyncRequest& request,
                                          AnswerCaps caps, const p2p::Keypair* identity = nullptr,
                                          const MemberBook& members = {}, std::int64_t now = store_now_seconds());

}  // namespace corvetail::core
