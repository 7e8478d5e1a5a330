// The likes, reports and hiding of the messages the interface shows of one group; private
// chats have none.
#include "app/commands/messages/message_commands.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/records/group_records.hpp"
#include "app/state/open_account.hpp"
#include "core/store/moderation_votes.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app {
namespace {

// The values are matched by position, so a reordering of the fields of MessageModeration must be
// followed here; the weighted like sum comes last, away from the like count.
MessageModeration to_record(const core::ModerationMarks& m) {
  return {m.like_count, m.report_count, m.weighted_sum, m.is_tombstoned, m.user_liked, m.user_reported,
          m.weighted_like_sum};
}

}  // namespace

CommandFuture get_messages_moderation(CommandEnv env, CommandArgs args) {
  auto ids = args.text_list("messageIds");
  if (!ids) return ready_answer(command_failure(ids.error()));
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  // The ids and the group are moved into the closure because it may run after this function has
  // returned.
  return run_blocking([state = env.state, ids = std::move(*ids), group_id = std::move(*group_id)]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    auto direct = core::is_direct_chat(*open->store, group_id);
    // A failed lookup is an error here, never taken as "not a private chat".
    if (!direct) return command_failure(direct.error().message);
    MessagesModeration answer;
    // A private chat gets the empty answer as a success, where a like or a report there is
    // refused.
    if (*direct) return json_answer(answer);
    auto marks = core::get_moderation_marks(*open->store, group_id, ids, open->identity->peer_id.to_base58());
    if (!marks) return command_failure(marks.error().message);
    for (const auto& [id, m] : *marks) answer.emplace(id, to_record(m));
    return json_answer(answer);
  });
}

}  // namespace corvetail::app
