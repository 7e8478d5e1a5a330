// `join_group` and `leave_group`: the interface's entries to joining by id and leaving, and
// `get_group_waiting_sends`, which the open group's or chat's screen asks to say how many of the
// user's sends there are not out yet, and before it leaves: the sends no member's program has
// confirmed yet (waiting, or taken by gossip and unconfirmed), which would never go once the
// group is left, and the sends given up since the screen last asked, which it tells once.
#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/group_membership.hpp"
#include "app/commands/groups/group_summary.hpp"
#include "app/commands/groups/open_group_switch.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/identity/topics.hpp"

namespace corvetail::app {

CommandFuture join_group(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  // join_group_via_dht refuses a private chat first, before anything is subscribed.
  return then_continue<JoinOutcome, CommandAnswer>(
      join_group_via_dht(env, *group_id), [env](JoinOutcome joined) -> CommandFuture {
        if (!joined) return ready_answer(command_failure(joined.error()));
        set_current_group(env.state, joined->id);
        env.state.groups->membership_changed();
        return run_blocking([env, group = std::move(*joined)]() -> CommandAnswer {
          note_account_group_joined(env, group.id);
          return json_answer(fresh_group_summary(group, /*is_creator=*/false));
        });
      });
}

CommandFuture leave_group(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([env = std::move(env), group_id = std::move(*group_id)]() -> CommandAnswer {
    if (auto left = leave_group_locally(env, group_id); !left) return command_failure(left.error());
    note_account_group_left(env, group_id);
    env.state.groups->membership_changed();
    return null_answer();
  });
}

CommandFuture get_group_waiting_sends(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return ready_answer(json_answer(env.state.groups->waiting_sends(core::group_topic(*group_id))));
}

}  // namespace corvetail::app
