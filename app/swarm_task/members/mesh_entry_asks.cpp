#include "app/swarm_task/members/mesh_entry_asks.hpp"

#include <spdlog/spdlog.h>

#include <set>

#include "app/program/log_text.hpp"
#include "app/swarm_task/members/member_history.hpp"
#include "core/groups/live_recheck.hpp"
#include "core/history/backfill_run.hpp"
#include "core/identity/topics.hpp"

namespace corvetail::app::swarm_task {

MeshEntryAsks::MeshEntryAsks(std::shared_ptr<const SwarmTaskContext> context,
                             std::function<std::optional<std::string>()> open_group, MeshOf mesh_of)
    : context_(std::move(context)), open_group_(std::move(open_group)), mesh_of_(std::move(mesh_of)) {}

void MeshEntryAsks::look(p2p::Instant now) {
  auto group = open_group_ ? open_group_() : std::nullopt;
  if (group != group_) {
    stays_.clear();
    group_ = std::move(group);
  }
  if (!group_) return;
  const auto mesh = mesh_of_(core::group_topic(*group_));
  const std::set<p2p::PeerId> present(mesh.begin(), mesh.end());
  std::erase_if(stays_, [&](const auto& stay) { return !present.contains(stay.first); });
  // A stay found just after a pause of the process counts from where the pause began: what was
  // written in it came to nobody here.
  for (const auto& peer : present) {
    stays_.try_emplace(peer, Stay{now, context_->wake_horizon->history_up_to(context_->now_seconds())});
  }
  for (auto& [peer, stay] : stays_) {
    if (stay.asked || now - stay.since < kSettle || !context_->commands) continue;
    // A peer whose proof has not landed yet is looked at again at each look of this stay: a
    // member whose proof comes after the settle is asked then, from when it was found.
    if (!member_or_own_device(*context_, *group_, peer)) continue;
    stay.asked = true;
    const auto after = core::from_second_on(stay.since_second - core::LiveRecheck::kWatermarkLag);
    spdlog::info("[SYNC] {} en el grupo abierto {} (entra en la malla de su tema): se le pide el historial after_ts={}",
                 peer_id_short(peer), truncate_utf8(*group_, 8), after);
    command::RequestHistory asked{command::HistoryToSaver{}, *group_, peer, static_cast<std::uint64_t>(after)};
    auto commands = *context_->commands;
    if (!commands.try_send(SwarmCommand{std::move(asked)})) {
      spdlog::warn("[SYNC] cola de comandos llena: sin petición de historial a {}", peer.to_base58());
    }
  }
}

}  // namespace corvetail::app::swarm_task
