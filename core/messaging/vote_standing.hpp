#pragma once
// Whether a group's like or report, already found signed by the voter it names for the group it
// names, counts here: in the figures a person sees, in what hides a message and in what this node
// passes on. It counts only from a member of the group (signal_members.hpp), or, for a like,
// from a voter whose like shows it holds the group's key (its proof, core/crypto/member_proof.hpp),
// so that a member who only reads, and never asked this node for anything, is a voter too; a
// like of an older program, without a proof, counts when its voter is known as a member. The
// account's own devices vouch for what they pass on, their store having judged it. A like of a
// message this node does not hold is not kept (there is nothing to show it under; the page that
// brings the row brings its likes), nor is a vote dated ahead of the clock, which would outlast
// what came before it in a bounded table.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/crypto/member_proof.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

enum class VoteStanding { Counts, DatedAhead, MessageNotHeld, NotAMember };

/// The group's key as proofs take it, with the version of the key it comes from.
struct GroupProofKey {
  MemberProofKey key;
  std::uint32_t version = 0;
};

/// None without a key (or one that cannot be read).
std::optional<GroupProofKey> group_proof_key(SqliteStore& store, std::string_view group_id);

/// One group's votes from one source, at `now`.
struct VoteJudge {
  SignalMembers& members;
  std::optional<GroupProofKey> proof_key;
  std::int64_t now = 0;
  /// The source is one of the account's devices.
  bool vouched = false;

  VoteStanding like(SqliteStore& store, const ContentLike& like);
  VoteStanding report(const ContentReport& report);
};

}  // namespace corvetail::core
