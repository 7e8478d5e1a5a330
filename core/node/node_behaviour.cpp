// Presence, swarm notifications, handler-event routing and polling of the node behaviour.
#include "core/node/node_behaviour.hpp"

#include "core/node/node_behaviour_slots.hpp"

namespace corvetail::core {

namespace {

using node_slots::for_each_present;

template <class Slot>
void notify(Slot& slot, const p2p::FromSwarm& event) {
  // An optional slot is dereferenced unchecked: the call comes from a for_each_present walk, which
  // passes over empty ones.
  if constexpr (node_slots::IsOptional<Slot>::value) {
    slot->on_swarm_event(event);
  } else {
    slot.on_swarm_event(event);
  }
}

template <class Slot, class Event>
void deliver(Slot& slot, const p2p::PeerId& peer, p2p::ConnectionId id, Event&& event) {
  // A member takes part by having a method that accepts this event type; if its signature stops
  // matching, the event is passed over without a compile error.
  if constexpr (requires { slot.on_connection_handler_event(peer, id, std::move(event)); }) {
    slot.on_connection_handler_event(peer, id, std::move(event));
  }
  // Members with an empty handler never get events: there is nothing to deliver.
}

template <class Slot>
std::optional<p2p::ToSwarmOf<Slot>> poll_slot(Slot& slot, p2p::Context& cx) {
  // Turns a pending poll into nullopt, so that NodeBehaviour::poll can tell "ask the next member"
  // from a command with one test.
  auto polled = slot.poll(cx);
  if (polled.is_pending()) return std::nullopt;
  return std::optional<p2p::ToSwarmOf<Slot>>(polled.take());
}

/// Inert members, the limits and the circuit routes never have a command.
template <class Slot>
constexpr bool emits_commands() {
  if constexpr (requires { typename Slot::ToSwarmEvent; }) {
    return !std::is_same_v<typename Slot::ToSwarmEvent, p2p::Infallible>;
  } else {
    return false;
  }
}

}  // namespace

static_assert(p2p::NetworkBehaviour<NodeBehaviour>);

bool NodeBehaviour::is_present(NodeMember member) const {
  bool found = false;
  for_each_present(members_, [&](auto index, auto&) {
    // Returning false ends the walk at the match, so a later member cannot overwrite found.
    found = member_at(index) == member;
    return !found;
  });
  return found;
}

std::vector<NodeMember> NodeBehaviour::notified_members() const {
  std::vector<NodeMember> members;
  for_each_present(members_, [&](auto index, auto&) {
    if (member_at(index) != NodeMember::Ping) members.push_back(member_at(index));
    return true;
  });
  return members;
}

std::vector<NodeMember> NodeBehaviour::polled_members() const {
  std::vector<NodeMember> members;
  for_each_present(members_, [&](auto index, auto&) {
    // Limits and circuit_routes come after dial_budget in member order, so comparing indexes is
    // enough to leave them out.
    if (index <= member_index(NodeMember::DialBudget)) members.push_back(member_at(index));
    return true;
  });
  return members;
}

void NodeBehaviour::on_swarm_event(const p2p::FromSwarm& event) {
  for_each_present(members_, [&](auto index, auto& slot) {
    // Decided at compile time, so no call to notify is made for ping's slot.
    if constexpr (index != member_index(NodeMember::Ping)) notify(slot, event);
    return true;
  });
}

void NodeBehaviour::on_connection_handler_event(const p2p::PeerId& peer, p2p::ConnectionId id,
                                                Handler::ToBehaviour event) {
  visit_member_event(std::move(event), [&](auto index, auto&& inner) {
    // The index arrives as a compile-time constant in its type, not as a run-time number, which is
    // what lets std::get pick the slot.
    auto& slot = std::get<index>(members_);
    if (!node_slots::present(slot)) return;  // an absent member's event is dropped unseen
    deliver(slot, peer, id, std::move(inner));
  });
}

p2p::Poll<NodeBehaviour::Command> NodeBehaviour::poll(p2p::Context& cx) {
  std::optional<Command> ready;
  // The walk stops at the first command, so members after it are not asked in this call; pending
  // comes back only when the whole walk found none.
  for_each_present(members_, [&](auto index, auto& slot) {
    using Slot = std::decay_t<decltype(slot)>;
    if constexpr (index > member_index(NodeMember::DialBudget) || !emits_commands<Slot>()) {
      return true;
    } else {
      auto command = poll_slot(slot, cx);
      if (!command) return true;
      using Index = decltype(index);
      constexpr NodeMember member = member_at(Index::value);
      // map_out labels an event for the swarm with its member, and map_in labels an input for the
      // connection handler with the same index, so both directions stay tied to the member that
      // spoke. An event of history_sync, for example, leaves as a MemberEvent tagged
      // NodeMember::HistorySync.
      ready.emplace(std::move(*command)
                        .map_out([](auto&& event) {
                          using E = std::decay_t<decltype(event)>;
                          return NodeBehaviourEvent{MemberEvent<member, E>{std::move(event)}};
                        })
                        .map_in([](auto&& input) { return label_command_at<Index::value>(std::move(input)); }));
      return false;
    }
  });
  if (!ready) return p2p::pending;
  return std::move(*ready);
}

}  // namespace corvetail::core
