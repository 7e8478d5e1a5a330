#pragma once
// The authors' withdrawals of messages that a history page carries. Each must name the page's
// group and be signed by the signer it names. One for a row this node holds open is checked
// against the row, as a live withdrawal is, whoever passed it on: the row's author's, naming its
// media or none, is kept and removes the row, which is then marked deleted here so that no member
// who missed the withdrawal brings it back; anyone else's is dropped. One for a row not held here
// (or held still closed) waits for the row (see message_deletions.hpp) when a member of the
// group passed it on (the account's devices, a peer that proved the key, a signer of rows opened
// here), or when its signer is one this node counts in the group (a writer of rows it holds, the
// creator): a group's id is all a stranger needs to answer pages, and what waits is passed on to
// the members, but a counted signer's word is its own whoever carries it. Nor does one dated
// ahead of the clock wait, which would outlast what came before it. Every withdrawal kept for a
// row this node now holds, open, is then checked against it. A private chat's rows are withdrawn
// by their own rules, never through a page.
//
// What would wait but for its source, which this node does not count yet, is handed back
// (`unvouched`): a reader's first page often comes before anything made it prove the key here,
// and the caller may hold those a while and judge them again (`apply_vouched_deletions`) once
// that source proves itself.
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
  std::uint64_t not_kept = 0;  // to wait, dated ahead, or from a source not counted (`unvouched`)
  /// Of `not_kept`, the ones that would wait had a member passed them on.
  std::vector<DeleteMediaSignal> unvouched;
  bool operator==(const PageDeletions&) const = default;
};

/// Who passed a page's withdrawals on: its peer id bytes, and whether the group counts it.
struct WithdrawalSource {
  Bytes peer;
  bool member = false;
};

/// Store failures count nothing and stop nothing; `now` is the clock, and when a removed row is
/// marked deleted. `members` tells which signers count in the group, whose withdrawals wait
/// whoever passed them on, and whose waiting ones stay before others'.
PageDeletions apply_page_deletions(SqliteStore& store, std::string_view group_id, const HistorySyncResponse& response,
                                   std::int64_t now, const WithdrawalSource& source, SignalMembers& members);

/// The withdrawals a source passed on before it counted here, judged again as a member's.
PageDeletions apply_vouched_deletions(SqliteStore& store, std::string_view group_id,
                                      std::vector<DeleteMediaSignal> signals, std::int64_t now, ByteView source,
                                      SignalMembers& members);

}  // namespace corvetail::core
