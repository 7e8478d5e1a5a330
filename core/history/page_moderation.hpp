#pragma once
// The signed likes and reports a history page carries. Each must belong to the page's group and
// be signed by the peer it names (its binary peer id, the identity form of an Ed25519 key);
// anything else is counted as rejected and not stored. Of the rest, only what counts here is
// stored (core/messaging/vote_standing.hpp): a vote of a member of the group, or a like whose
// proof shows its voter holds the key, of a message this node holds. The score a vote carries is
// not signed: it is taken as it comes only from the account's own devices, and weighed here, as
// a vote heard live is, from anyone else. A stored report may hide its message: when the
// reports' summed scores reach 3.0, or 1.0 for a message that looks like a link or a phone
// number. Each group's likes and reports stay within their bounds.
#include <cstdint>
#include <string_view>

#include "core/messaging/signal_members.hpp"
#include "core/node/sync_codec.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct ModerationImport {
  std::uint64_t likes_imported = 0, likes_rejected = 0;
  std::uint64_t reports_imported = 0, reports_rejected = 0;
  /// Signed and of the group, but not counting here: of no member, of a message not held, or
  /// dated ahead of the clock.
  std::uint64_t likes_refused = 0, reports_refused = 0;
  bool operator==(const ModerationImport&) const = default;
};

/// `relation` is the responder's relation to this account, `members` who counts in the group and
/// `now` the clock. Store failures count nothing and stop nothing.
ModerationImport import_page_moderation(SqliteStore& store, std::string_view group_id,
                                        const HistorySyncResponse& response, InsertOrigin relation,
                                        SignalMembers& members, std::int64_t now);

}  // namespace corvetail::core
