#include "app/swarm_task/messages/member_leave_intake.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <span>

#include "app/state/network/device_certificate_check.hpp"
#include "app/swarm_task/messages/private_chat_guard.hpp"
#include "app/swarm_task/signals/signal_members_book.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/messaging/member_leave_standing.hpp"
#include "core/store/groups.hpp"
#include "core/store/member_leaves.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget leave_log{"[GOSSIPSUB]", "member left"};

// The leave a payload names, its signature unchecked.
std::optional<core::DeleteGroupSignal> named_leave(ByteView payload) {
  auto said = core::decode_delete_group_signal(payload);
  if (!said) return std::nullopt;
  return std::move(*said);
}

std::uint64_t registry_now(const SwarmTaskContext& context) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(context.now_seconds(), 0));
}

// Whether `account` is the source itself or the account its certificate names.
bool source_stands_for(const SwarmTaskContext& context, const p2p::PeerId& source, const p2p::PeerId& account) {
  if (source == account) return true;
  if (!context.device_registry) return false;
  std::lock_guard lock(context.device_registry->mutex);
  return context.device_registry->registry.account_of(source, registry_now(context)) == account;
}

// The peers besides the account whose signs are the leaver's own: the source that said it, and
// the other devices the registry ties to the account.
std::vector<std::string> leaver_devices(const SwarmTaskContext& context, const p2p::PeerId& source,
                                        const p2p::PeerId& account) {
  std::vector<std::string> devices;
  if (source != account) devices.push_back(source.to_base58());
  if (!context.device_registry) return devices;
  std::lock_guard lock(context.device_registry->mutex);
  for (const auto& device : context.device_registry->registry.devices_of(account, registry_now(context))) {
    if (device != source) devices.push_back(device.to_base58());
  }
  return devices;
}

// Checked away from the network task: the signature costs about what the message's own did, and
// the leaver's standing and signs are the store's. A copy of the leaver's own leave said before it
// showed itself here again (gossip forgets a message it saw after a minute, so the very message
// can be played again) neither counts nor is kept; any other word of the source that it leaves
// counts for it (`member_left`). Only a group this node holds keeps the leaves of others, and only of people it
// holds there, in the share their standing earns (core/messaging/member_leave_standing.hpp). The
// interface hears of a leave newly kept on its own: the count's word may come before it, and
// whether the user is left alone reads the leaves kept (app/group_tasks/group_member_count.hpp).
// `leaver`: the account the payload names, which the source stands for.
void take_signed_leave(SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& source,
                       const p2p::PeerId& leaver, Bytes payload) {
  context.spawn([store = context.store, events = context.events, member_left = context.member_left, group_id,
                 source, payload = std::move(payload), members = node_member_book(context),
                 devices = leaver_devices(context, source, leaver), now = context.now_seconds()] {
    auto leave = core::signed_leave_of(payload, group_id);
    const bool signed_now = leave && core::leave_is_current(leave->timestamp, now);
    if (signed_now && core::leave_outlived(*store, *leave, devices)) {
      if (leave_log.allow()) {
        spdlog::info("[GOSSIPSUB] salida de {} en {} de antes de que volviera: se ignora", source.to_base58(),
                     group_id);
      }
      return;
    }
    if (member_left) member_left(group_id, source);
    if (!signed_now) return;
    if (private_chat_or_unknown(*store, group_id)) return;
    if (auto group = core::get_group(*store, group_id); !group || !*group) return;
    core::SignalMembers counted(*store, group_id, members);
    const auto share = core::leave_share(*store, *leave, counted, devices);
    if (!share) {
      if (leave_log.allow()) {
        spdlog::info("[GOSSIPSUB] la salida firmada de {} en {} no se guarda: nadie la cuenta aquí en el grupo",
                     source.to_base58(), group_id);
      }
      return;
    }
    auto kept = core::keep_member_leaves(*store, std::span(&*leave, 1), now, *share);
    if (kept && !kept->empty()) events->emit("group-members-updated", "null");
  });
}

}  // namespace

void handle_member_left(SwarmTaskContext& context, const std::optional<p2p::PeerId>& source,
                        const std::optional<std::string>& topic_group_id, const core::GossipEnvelope& envelope,
                        bool own_device) {
  if (!source || !topic_group_id || own_device) return;
  if (!core::leave_is_current(envelope.timestamp, context.now_seconds())) {
    if (leave_log.allow()) {
      spdlog::info("[GOSSIPSUB] salida de {} con hora {} lejos de la de aquí: se ignora", source->to_base58(),
                   envelope.timestamp);
    }
    return;
  }
  // Who leaves, live, is the message's source: a leave that names another account is someone
  // else's word played by this peer, which says nothing of the source and is not taken. An older
  // node's leave carries none, and then the source's own word stands alone.
  std::optional<p2p::PeerId> leaver;
  if (auto said = envelope.payload.empty() ? std::nullopt : named_leave(envelope.payload)) {
    if (auto named = p2p::PeerId::from_bytes(said->creator_peer_id)) leaver = std::move(*named);
    if (!leaver || !source_stands_for(context, *source, *leaver)) {
      if (leave_log.allow()) {
        spdlog::info("[GOSSIPSUB] {} publicó en {} la salida de otra cuenta: se ignora", source->to_base58(),
                     *topic_group_id);
      }
      return;
    }
  }
  if (leave_log.allow()) spdlog::info("[GOSSIPSUB] {} salió del grupo de {}", source->to_base58(), *topic_group_id);
  context.group_subscribers->left(*topic_group_id, *source);
  if (leaver) return take_signed_leave(context, *topic_group_id, *source, *leaver, envelope.payload);
  if (context.member_left) context.member_left(*topic_group_id, *source);
}

}  // namespace corvetail::app::swarm_task
