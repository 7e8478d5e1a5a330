// The words of the groups their creators deleted here, for pages that were not open when it
// happened: `list_group_gone_notices` answers those the person has not dismissed yet, in the
// `group-deleted` event's shape, oldest first; `dismiss_group_gone_notice` drops one and tells
// every open page, so that another tab takes it off its status line too.
#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/records/event_payloads.hpp"
#include "core/store/group_gone_notices.hpp"

namespace corvetail::app {

CommandFuture list_group_gone_notices(CommandEnv env, CommandArgs) {
  return run_blocking([env]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    auto notices = core::group_gone_notices(**store);
    if (!notices) return command_failure(notices.error().message);
    std::vector<swarm_task::GroupDeleted> told;
    for (auto& notice : *notices) told.push_back({std::move(notice.group_id), std::move(notice.name), notice.unsent});
    return json_answer(told);
  });
}

CommandFuture dismiss_group_gone_notice(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([env, id = std::move(*group_id)]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    auto dropped = core::drop_group_gone_notice(**store, id);
    if (!dropped) return command_failure(dropped.error().message);
    if (*dropped) env.events->emit("group-gone-dismissed", to_json(id));
    return null_answer();
  });
}

}  // namespace corvetail::app
