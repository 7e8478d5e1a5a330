#include "app/group_tasks/group_membership_tasks.hpp"

#include <spdlog/spdlog.h>

#include <vector>

#include "app/network_queues/queue_command.hpp"
#include "core/store/groups.hpp"

namespace corvetail::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::string> group_ids(core::SqliteStore& store) {
  std::vector<std::string> ids;
  if (auto groups = core::load_groups(store)) {
    for (const auto& group : *groups) ids.push_back(group.id);
  }
  return ids;
}

/// A command the closed queue refuses is lost; the pause follows every group either way.
p2p::Task<void> announce_each(std::shared_ptr<p2p::TimerSource> timers, SwarmCommandSender commands,
                              std::vector<std::string> ids) {
  for (const auto& id : ids) {
    auto queued = queue_command(commands, SwarmCommand{command::StartProvidingGroup{id}});
    co_await std::move(queued);
    co_await timers->sleep(seconds(2));
  }
}

}  // namespace

p2p::Task<void> membership_announce_task(std::shared_ptr<p2p::TimerSource> timers, core::SqliteStorePtr store,
                                         SwarmCommandSender commands) {
  co_await timers->sleep(seconds(35));
  auto ids = group_ids(*store);
  if (ids.empty()) co_return;
  spdlog::info("[DHT] Announcing membership for {} groups", ids.size());
  auto announcing = announce_each(timers, std::move(commands), std::move(ids));
  co_await std::move(announcing);
  spdlog::info("[DHT] Group membership announce complete");
}

p2p::Task<void> member_count_task(AppState state, core::SqliteStorePtr store, std::shared_ptr<MemberCounts> counts,
                                  FindPeople find_people, EmitEvent emit) {
  co_await state.timers->sleep(seconds(50));
  for (;;) {
    const auto ids = group_ids(*store);
    if (!ids.empty()) {
      const auto own = state.account->running();
      const MemberCountSources sources{.cache = *counts,
                                       .store = *store,
                                       .find_people = find_people,
                                       .own = own ? std::optional(own->peer_id) : std::nullopt,
                                       .own_device = own ? own->device_peer_id : std::nullopt,
                                       .unproven = state.unproven_sightings.get()};
      for (const auto& id : ids) {
        auto lookup = state.kad_op_35(id);
        auto members = co_await std::move(lookup);
        (void)take_member_count(sources, id, std::move(members), state.timers->now());
        co_await state.timers->sleep(milliseconds(200));
      }
      spdlog::info("[DHT] Updated member counts for {} groups", ids.size());
      emit("group-members-updated", "null");
      auto announcing = announce_each(state.timers, state.swarm_tx, ids);
      co_await std::move(announcing);
    }
    co_await state.timers->sleep(seconds(300));
  }
}

}  // namespace corvetail::app
