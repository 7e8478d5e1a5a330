#include "app/roles/replication_exchanges.hpp"

#include <nlohmann/json.hpp>

#include "app/network_queues/command_call.hpp"

namespace corvetail::app::roles {
namespace {

std::uint64_t exchanges_unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

p2p::BoxFuture<PushResult> push_backup_notify(SwarmCommandSender commands, std::shared_ptr<p2p::TimerSource> timers,
                                              ReplicationCells cells, EmitEvent emit, PushJob job,
                                              std::uint64_t unix_now_ms) {
  if (unix_now_ms < cells.push_pause_until->load()) return p2p::ready_future(PushResult::Skipped);
  cells.push_started_at->note(job.cid, timers->now());
  auto [reply, answer] = p2p::oneshot<bool>();
  SwarmCommand command{command::LetheNotify{job.peer, {job.cid, job.size, job.mime}, std::move(reply)}};
  auto call = std::make_unique<CommandCall<bool>>(std::move(commands), std::move(command), std::move(answer), timers,
                                                  std::nullopt, std::chrono::seconds(6));
  return p2p::map_future(p2p::BoxFuture<tl::expected<bool, CallFailure>>(std::move(call)),
                         [emit = std::move(emit), cid = job.cid, own = job.own](tl::expected<bool, CallFailure> taken) {
                           if (own && emit) emit("backup-push-started", nlohmann::json(cid).dump());
                           return taken && *taken ? PushResult::Accepted : PushResult::Failed;
                         });
}

CensusExchanges census_exchanges(const AppState& state, EmitEvent emit) {
  return {[state](p2p::PeerId peer, std::vector<std::string> cids) {
            return state.lethe_has_cids(std::move(cids), std::move(peer));
          },
          [state, emit = std::move(emit)](PushJob job) {
            return push_backup_notify(state.swarm_tx, state.timers, state.replication, emit, std::move(job),
                                      exchanges_unix_now_ms());
          },
          [answers = state.replication.lethe_answers, timers = state.timers](const p2p::PeerId& peer) {
            answers->note(peer, timers->now());
          }};
}

}  // namespace corvetail::app::roles
