// The user's like of a group message: once per message, never on a message the user reported,
// weighed by the user's reputation, signed, stored and published to the group with the proof
// that the user holds the group's key. Without the key the user is no member: knowing a group's
// id is not enough to vote in it.
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/messages/judgment_common.hpp"
#include "app/commands/messages/message_commands.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/messaging/vote_standing.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/moderation_votes.hpp"
#include "core/store/store_clock.hpp"
#include "core/util/uuid.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kAlreadyLiked = "Ya diste like a este mensaje";
constexpr const char* kNoGroupKey = "No puedes dar like en este grupo: este equipo no tiene su clave.";

CommandAnswer like(const AppState& state, const std::string& message_id, const std::string& group_id) {
  auto open = open_account(state);
  if (!open) return command_failure(open.error());
  auto& store = *open->store;
  if (auto allowed = ensure_not_private_chat(store, group_id); !allowed) return command_failure(allowed.error());
  const auto proof_key = core::group_proof_key(store, group_id);
  if (!proof_key) return command_failure(kNoGroupKey);
  const std::string me = open->identity->peer_id.to_base58();
  if (core::has_liked(store, group_id, message_id, me).value_or(false)) return command_failure(kAlreadyLiked);
  if (core::has_reported(store, group_id, message_id, me).value_or(false)) {
    return command_failure("No puedes dar like a un mensaje que reportaste");
  }
  const Judge judge = weigh_judge(*open, group_id);
  core::ContentLike like{core::uuid_v4(), message_id, group_id, {}, judge.score, core::store_now_seconds(), {}};
  core::sign_like(like, open->identity->keypair);
  const auto proof = core::like_member_proof(proof_key->key, group_id, like.voter_peer_id, message_id);
  like.member_proof.assign(proof.begin(), proof.end());
  auto stored = core::add_like(store, {like.id, message_id, group_id, me, like.voter_score, like.timestamp,
                                       like.signature, like.member_proof});
  if (!stored) return command_failure(stored.error().message);
  if (!*stored) return command_failure(kAlreadyLiked);
  publish_judgment(state, *open, group_id, "like:" + like.id, core::envelope_type::content_like,
                   core::encode_content_like(like), like.timestamp);
  return json_answer(core::get_like_score_sum(store, group_id, message_id).value_or(0.0));
}

}  // namespace

CommandFuture like_message(CommandEnv env, CommandArgs args) {
  auto message_id = args.text("messageId");
  if (!message_id) return ready_answer(command_failure(message_id.error()));
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([state = env.state, message_id = std::move(*message_id), group_id = std::move(*group_id)] {
    return like(state, message_id, group_id);
  });
}

}  // namespace corvetail::app
