#pragma once
// A member who leaves a group says so on the group's topic before it leaves the topic: a
// `GossipEnvelope` of type `member_left`, its own account as `sender_peer_id`, its time, and as
// payload the leave signed by its account key (a record of the group deletion's form signed over
// "member_left:" + group id + ":" + account + ":" + time, core/records/moderation_signing.hpp).
// Leaving the topic alone says nothing (a member who opens another group leaves the topic too),
// and a member who only went offline stays a member; the word is what lets the others stop
// counting the person at once. Who leaves, live, is the gossip message's source, which its
// signature proves, so nobody can say it for another. A live leave is taken only near the time
// it was said: a copy played again later (after the person came back, say) changes nothing.
//
// The signed leave is what reaches the members who were away: whoever heard it, the leaver
// among them, keeps it and passes it on in the history pages it answers members
// (core/history/page_people.hpp), for `kLeavePassedOnSeconds`. Its signature is checked by each
// receiver, never a page's word, and each receiver weighs it by what it holds itself of the
// leaver (core/messaging/member_leave_standing.hpp): someone it holds in the group, who has shown
// itself there no later than the leave. An older node's leave has no payload and reaches only
// those on the topic.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/moderation.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// How far from the local clock a live leave's time may be.
inline constexpr std::int64_t kLeaveClockSkew = 300;

/// How long a signed leave is passed on: as far back as a member who was away asks for the
/// withdrawals it missed (core/store/message_deletions.hpp).
inline constexpr std::int64_t kLeavePassedOnSeconds = 30 * 86'400;

/// The account's leave of `group_id` at `now` (Unix seconds), signed.
DeleteGroupSignal signed_member_leave(const p2p::Keypair& account, std::string group_id, std::int64_t now);

/// The envelope of a leave: the leaver's account, its time and the signed leave in its encoding
/// (`encode_delete_group_signal`); an older node's has an empty `signed_leave`.
Bytes member_left_envelope(ByteView sender, std::int64_t said_at, ByteView signed_leave);

/// The leave of `group_id` that `payload` carries, when it is one its signer signed; none for an
/// older node's empty payload and for anything else.
std::optional<DeleteGroupSignal> signed_leave_of(ByteView payload, std::string_view group_id);

/// Whether a live leave said at `said_at` is taken at `now`.
bool leave_is_current(std::int64_t said_at, std::int64_t now);

/// Whether a signed leave said at `left_at` is kept and passed on at `now`: said within
/// `kLeavePassedOnSeconds` before it, and not ahead of it by more than `kLeaveClockSkew`.
bool leave_passes_on(std::int64_t left_at, std::int64_t now);

}  // namespace corvetail::core
