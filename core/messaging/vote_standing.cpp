/*
 * Judges likes and reports with the cheaper or firmer tests first, leaving the member lookup for
 * last, and derives the proof key from the group's stored key.
 */
#include "core/messaging/vote_standing.hpp"

#include "core/crypto/group_key_text.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_read.hpp"

namespace corvetail::core {

std::optional<GroupProofKey> group_proof_key(SqliteStore& store, std::string_view group_id) {
  auto stored = get_group_key(store, group_id);
  if (!stored || !*stored) return std::nullopt;
  auto key = parse_group_key((*stored)->key_hex);
  if (!key) return std::nullopt;
  return GroupProofKey{member_proof_key(*key), (*stored)->key_version};
}

VoteStanding VoteJudge::like(SqliteStore& store, const ContentLike& like) {
  if (dated_ahead(like.timestamp, now)) return VoteStanding::DatedAhead;
  auto held = get_message_sender(store, like.group_id, like.message_id);
  // A failed read counts as a message not held. This stands before the `vouched` test, so a like
  // from an own device needs the message too.
  if (!held || !*held) return VoteStanding::MessageNotHeld;
  if (vouched) return VoteStanding::Counts;
  // A missing or failing proof does not reject the like; the member lookup still decides.
  if (proof_key && like_member_proof_checks(proof_key->key, like.group_id, like.voter_peer_id, like.message_id,
                                            like.member_proof)) {
    return VoteStanding::Counts;
  }
  return members.counts(like.voter_peer_id) ? VoteStanding::Counts : VoteStanding::NotAMember;
}

VoteStanding VoteJudge::report(const ContentReport& report) {
  // A report, unlike a like, is judged without looking for its message.
  if (dated_ahead(report.timestamp, now)) return VoteStanding::DatedAhead;
  if (vouched || members.counts(report.reporter_peer_id)) return VoteStanding::Counts;
  return VoteStanding::NotAMember;
}

}  // namespace corvetail::core
