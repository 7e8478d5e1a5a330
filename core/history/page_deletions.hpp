#pragma once
// The authors' withdrawals of messages that a history page carries. Each must name the page's
// group and be signed by the signer it names. One for a row this node holds open is checked
// against the row, as a live withdrawal is, whoever passed it on: the row's author's, naming its
// media or none, is kept and removes the row, which is then marked deleted here so that no member
// who missed the withdrawal brings it back; anyone else's is dropped. One for a row not held here
// (or held still closed) waits for the row (see message_deletions.hpp), but only when the page
// comes from a member of the group (the account's devices, a peer that proved the key, a signer
// of rows opened here): a group's id is all a stranger needs to answer pages, and what waits is
// passed on to the members. Nor does one dated ahead of the clock wait, which would outlast what
// came before it. Every withdrawal kept for a row this node now holds, open, is then checked
// against it. A private chat's rows are withdrawn by their own rules, never through a page.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/messaging/signal_members.hpp"
#include "core/node/sync_codec.hpp"
#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// A row removed here: the withdrawal, and the objects the row named (listed before it went),
/// which the caller removes with their files once nothing else names them.
struct AppliedDeletion {
  DeleteMediaSignal signal;
  std::vector<std::string> pieces;
  bool operator==(const AppliedDeletion&) const = default;
};

struct PageDeletions {
  std::vector<AppliedDeletion> applied;
  std::uint64_t rejected = 0;  // another group's, badly signed, or not the held row's author's
  std::uint64_t not_kept = 0;  // to wait, from a source that is no member, or dated ahead
  bool operator==(const PageDeletions&) const = default;
};

/// Store failures count nothing and stop nothing; `now` is the clock, and when a removed row is
/// marked deleted. `from_member`: the page's source is a member of the group; `members` tells
/// which signers are, whose waiting withdrawals stay before others'.
PageDeletions apply_page_deletions(SqliteStore& store, std::string_view group_id, const HistorySyncResponse& response,
                                   std::int64_t now, bool from_member, SignalMembers& members);

}  // namespace corvetail::core
