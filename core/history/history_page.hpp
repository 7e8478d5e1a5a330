#pragma once
// One page of a group's history as this node serves it to a peer that asks.
//
// Who may read: a proven own device reads any group or private chat this node holds, in the
// form the store keeps ("abierta"). Anyone else must belong to what it asks for: for a private
// chat, the chat's peer ("chat"); for a group, its creator or an author of one of its
// messages, who gets the rows in the form they travel, opened
// parts left out of sealed rows ("cable"). Everyone else gets an empty page ("vacía"), exactly
// as for an id this node does not hold, so a stranger learns nothing, not even that it exists.
#include <cstdint>
#include <string_view>

#include "core/history/requester_class.hpp"
#include "core/node/sync_codec.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct PreparedPage {
  HistorySyncResponse response;
  std::uint64_t rows = 0;
  std::string_view shape = "vacía";
  /// The summed length of the answer's variable-length fields.
  std::uint64_t bytes = 0;
};

/// The page after `request.after_ts`, oldest first, within both caps; `has_more` when rows were
/// left for the next page. A store failure is an error, never a partial page.
Result<PreparedPage> prepare_history_page(SqliteStore& store, const p2p::PeerId& requester,
                                          const RequesterAudience& audience, const HistorySyncRequest& request,
                                          AnswerCaps caps);

}  // namespace corvetail::core
