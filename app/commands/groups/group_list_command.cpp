// The interface's list of groups.
#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/group_summaries.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/store/groups.hpp"

namespace corvetail::app {

CommandFuture list_groups(CommandEnv env, CommandArgs) {
  spdlog::info("[CMD] list_groups called");
  return run_blocking([env]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    auto identity = running_identity(env);
    if (!identity) return command_failure(identity.error());
    auto records = core::load_groups(**store);
    if (!records) return command_failure(records.error().message);
    const Bytes own_peer_id = (*identity)->peer_id.to_bytes();
    std::vector<GroupSummary> summaries;
    // The open group stays put for the whole build, so exactly one summary can be marked open.
    env.state.groups->with_current_group([&](const std::optional<std::string>& open_group) {
      summaries = build_group_summaries(**store, own_peer_id, open_group, *env.state.groups, *records);
    });
    return json_answer(summaries);
  });
}

}  // namespace corvetail::app
