#include "core/node/dial_budget.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/swarm/address_scope.hpp"

namespace corvetail::core {

static_assert(p2p::NetworkBehaviour<DialBudget>);

namespace {

using p2p::ConnectionId;
using p2p::Instant;
using p2p::Multiaddr;
using p2p::PeerId;
using Command = DialBudget::Command;

bool is_local_address(const Multiaddr& address) {
  const auto scope = p2p::classify_multiaddr(address);
  return scope == p2p::AddressScope::Loopback || scope == p2p::AddressScope::Private;
}

Command dial_command(const PeerId& peer, std::vector<Multiaddr> addresses, bool extend_addresses) {
  auto opts = p2p::dial_opts::DialOpts::peer(peer, std::move(addresses));
  opts.condition = p2p::PeerCondition::Always;
  opts.extend_addresses_through_behaviour = extend_addresses;
  return Command::Dial{std::move(opts)};
}

template <class Rep, class Period>
long long whole(std::chrono::duration<Rep, Period> elapsed, auto unit) {
  return std::chrono::duration_cast<decltype(unit)>(elapsed).count();
}

}  // namespace

std::string ReservedForPriority::to_string() const {
  return fmt::format("hueco de marcado reservado a la infraestructura ({} pendientes no prioritarios, tope {}, reserva {})",
                     pending, limit, reserve);
}

std::string_view network_change_mode_name(NetworkChangeMode mode) {
  switch (mode) {
    case NetworkChangeMode::Ignore: return "Ignore";
    case NetworkChangeMode::RedialOnly: return "RedialOnly";
    case NetworkChangeMode::Purge: return "Purge";
  }
  return "RedialOnly";
}

std::string network_change_text(const DialBudgetEvent& event) {
  return fmt::format(
      "[NET] cambio de red (generación {}, {}): {} conexiones viejas cerradas, {} marcados pendientes abortados, {} "
      "prioritarios a re-marcar",
      event.generation, network_change_mode_name(event.mode), event.closed, event.aborted, event.queued);
}

DialBudget::DialBudget(const SwarmProfile& profile, std::shared_ptr<DialNotifier> notifier,
                       std::shared_ptr<p2p::TimerSource> timers)
    : limit_(profile.max_pending_outgoing),
      reserve_cap_(std::min(profile.max_pending_outgoing, profile.priority_reserve)),
      mode_(profile.network_change_mode),
      notifier_(std::move(notifier)),
      timers_(std::move(timers)),
      seen_generation_(notifier_->current_generation()) {}

void DialBudget::set_priority(PriorityPredicate priority) { priority_ = std::move(priority); }

std::uint32_t DialBudget::ordinary_pending() const {
  return static_cast<std::uint32_t>(
      std::count_if(pending_.begin(), pending_.end(), [](const auto& entry) { return !entry.second.priority; }));
}

// The reservation counts the infrastructure peers that would want a slot soon: those seen within
// the last day that are not connected now, and those waiting in the redial queue. A set, because
// one peer can be both. It never exceeds the cap, so ordinary dials always keep
// `limit_ - reserve_cap_` slots, and it shrinks by itself as those peers connect.
std::uint32_t DialBudget::reserved_slots(Instant now) const {
  if (reserve_cap_ == 0) return 0;
  std::set<PeerId> needing_a_slot;
  for (const auto& [peer, entry] : priority_peers_) {
    if (connections_.contains(peer) || !entry.last_activity) continue;
    if (now - *entry.last_activity <= kPriorityActivityWindow) needing_a_slot.insert(peer);
  }
  for (const auto& redial : redial_queue_) needing_a_slot.insert(redial.peer);
  return static_cast<std::uint32_t>(std::min<std::size_t>(reserve_cap_, needing_a_slot.size()));
}

// Any dial, connection or disconnection of an infrastructure peer counts as activity. Only the
// addresses we dialled ourselves are kept: they are the ones known to reach the peer from here,
// and the newest is tried first on a redial.
void DialBudget::touch_priority_peer(const PeerId& peer, Instant now, const std::optional<Multiaddr>& address) {
  auto& entry = priority_peers_[peer];
  entry.last_activity = now;
  if (!address) return;
  auto& addresses = entry.addresses;
  addresses.erase(std::remove(addresses.begin(), addresses.end(), *address), addresses.end());
  addresses.insert(addresses.begin(), *address);
  if (addresses.size() > kPriorityAddresses) addresses.resize(kPriorityAddresses);
}

tl::expected<std::vector<Multiaddr>, p2p::ConnectionDenied> DialBudget::handle_pending_outbound_connection(
    ConnectionId id, const std::optional<PeerId>& peer, std::span<const Multiaddr>, p2p::Endpoint) {
  if (!priority_) return std::vector<Multiaddr>{};
  const Instant now = timers_->now();
  const bool priority = peer && is_priority(*peer);
  if (priority) {
    // Infrastructure dials are never refused here: the reservation exists for them.
    touch_priority_peer(*peer, now, std::nullopt);
  } else if (const auto reserve = reserved_slots(now); reserve > 0) {
    // Only ordinary pending dials count against the ordinary share; with no reservation in
    // force there is no check at all, and the connection limits alone bound the dials.
    const std::uint32_t allowed = limit_ > reserve ? limit_ - reserve : 0;
    const std::uint32_t ordinary = ordinary_pending();
    if (ordinary >= allowed) {
      ++counters_.refused;
      return tl::unexpected(ReservedForPriority{ordinary, allowed, reserve}.into_denied());
    }
  }
  pending_[id] = PendingDial{peer, priority, notifier_->current_generation()};
  return std::vector<Multiaddr>{};
}

tl::expected<DialBudget::Handler, p2p::ConnectionDenied> DialBudget::handle_established_outbound_connection(
    ConnectionId id, const PeerId&, const Multiaddr&, p2p::Endpoint, p2p::PortUse) {
  if (pending_.erase(id) > 0) ++counters_.resolved;
  return Handler{};
}

void DialBudget::on_swarm_event(const p2p::FromSwarm& event) {
  if (!priority_) return;
  if (const auto* established = event.get<p2p::FromSwarm::ConnectionEstablished>()) {
    on_connection_established(established->peer_id, established->connection_id, established->endpoint);
  } else if (const auto* closed = event.get<p2p::FromSwarm::ConnectionClosed>()) {
    on_connection_closed(closed->peer_id, closed->connection_id);
  } else if (const auto* failed = event.get<p2p::FromSwarm::DialFailure>()) {
    on_dial_failure(failed->connection_id, failed->error);
  }
}

void DialBudget::on_connection_established(const PeerId& peer, ConnectionId id,
                                           const p2p::ConnectionEndpoint& endpoint) {
  if (pending_.erase(id) > 0) ++counters_.resolved;
  in_flight_.erase(id);
  std::optional<Multiaddr> dialled;
  if (const auto* dialer = endpoint.dialer()) dialled = dialer->address;
  if (is_priority(peer)) touch_priority_peer(peer, timers_->now(), dialled);
  connections_[peer][id] = LiveConnection{notifier_->current_generation(), std::move(dialled),
                                          is_local_address(p2p::remote_address(endpoint))};
  waker_.wake();
}

void DialBudget::on_connection_closed(const PeerId& peer, ConnectionId id) {
  std::optional<Multiaddr> dialled;
  if (auto found = connections_.find(peer); found != connections_.end()) {
    if (auto node = found->second.extract(id)) dialled = std::move(node.mapped().address);
    if (found->second.empty()) connections_.erase(found);
  }
  if (is_priority(peer)) touch_priority_peer(peer, timers_->now(), dialled);
}

// A refusal does not count as resolved: the dial never left, so it freed no capacity anywhere
// else, and a held dial waiting for "some other dial has ended" must not be woken by it.
void DialBudget::on_dial_failure(ConnectionId id, const p2p::DialError& error) {
  const bool was_pending = pending_.erase(id) > 0;
  const bool refused = error.get<p2p::DialError::Denied>() != nullptr;
  if (was_pending && !refused) ++counters_.resolved;
  waker_.wake();
  auto released = in_flight_.extract(id);
  // Only a refusal by a member consulted after this budget (the dial is pending here) brings a
  // released dial back. One that reached the network and failed is dropped: the peer was
  // tried, and holding it again would retry a dead address for the whole hold time.
  if (!released || !was_pending || !refused) return;
  // Admitted here, then refused by a member consulted later: hold it again, to be retried
  // only once some other dial has ended. If the caller held a newer dial for the same peer in
  // the meantime, that entry (with its newer addresses) takes the retry state instead.
  HeldDial& dial = released.mapped();
  auto same_peer = std::find_if(held_.begin(), held_.end(), [&](const HeldDial& held) { return held.peer == dial.peer; });
  HeldDial& target = same_peer != held_.end() ? *same_peer : held_.emplace_back(std::move(dial));
  target.retry_after_refusal = true;
  target.resolved_mark = counters_.resolved;
}

// Holding a peer again refreshes its addresses, its expiry and its generation but keeps `since`
// (the wait shown in the log is the whole wait) and its retry state (a refusal loop must not be
// reset by the caller asking again).
bool DialBudget::hold_direct_dial(const PeerId& peer, std::vector<Multiaddr> addresses) {
  if (!priority_ || addresses.empty()) return false;
  const Instant now = timers_->now();
  const std::uint64_t generation = notifier_->current_generation();
  auto found = std::find_if(held_.begin(), held_.end(), [&](const HeldDial& held) { return held.peer == peer; });
  if (found != held_.end()) {
    found->addresses = std::move(addresses);
    found->give_up_at = now + kHoldFor;
    found->generation = generation;
  } else {
    held_.push_back(HeldDial{false, 0, std::move(addresses), now, now + kHoldFor, peer, generation});
  }
  ++counters_.held_total;
  waker_.wake();
  return true;
}

// One command per call, in a fixed order: the network change first (it may queue closes that
// must precede any new dial), then queued commands, then redials of infrastructure peers, and
// only then held direct dials, which are the least urgent.
p2p::Poll<Command> DialBudget::poll(p2p::Context& cx) {
  notifier_->register_dial_waker(cx.waker());
  const Instant now = timers_->now();
  const std::uint64_t generation = notifier_->current_generation();
  if (generation != seen_generation_) {
    // Several generations may have passed since the last poll; they are handled as one change
    // to the newest, which is all that matters for what is stale.
    seen_generation_ = generation;
    if (priority_ && mode_ != NetworkChangeMode::Ignore) handle_network_change(generation, now);
  }
  if (!commands_.empty()) {
    Command command = std::move(commands_.front());
    commands_.pop_front();
    return command;
  }
  if (priority_) {
    if (auto redial = release_redial(now)) return std::move(*redial);
    drop_hopeless_held(now);
    if (auto released = release_held(now)) return std::move(*released);
  }
  waker_.register_waker(cx);
  return p2p::pending;
}

// On a new network the old addresses may lead nowhere: ordinary dials begun before the change
// are aborted (they would time out slowly), held dials from before it are dropped silently
// (their addresses were learnt on the old network; whoever wants the peer will ask again), and
// every infrastructure peer is queued for a redial. Connections made before the change are
// closed only in Purge mode: on most changes (a second interface coming up) they still work.
// Priority peers forgotten first are those not heard of for a day, so they are not redialled.
void DialBudget::handle_network_change(std::uint64_t generation, Instant now) {
  ++counters_.network_changes;
  forget_stale_priority_peers(now);
  const std::uint64_t closed = mode_ == NetworkChangeMode::Purge ? close_old_connections(generation) : 0;
  const std::uint64_t aborted = abort_stale_dials(generation);
  const auto stale_held = std::remove_if(held_.begin(), held_.end(),
                                         [&](const HeldDial& held) { return held.generation < generation; });
  counters_.held_dropped += static_cast<std::uint64_t>(held_.end() - stale_held);
  held_.erase(stale_held, held_.end());
  const std::uint64_t queued = queue_priority_redials(now);
  counters_.closed_total += closed;
  counters_.aborted_total += aborted;
  commands_.push_back(Command::GenerateEvent{DialBudgetEvent{generation, closed, aborted, queued, mode_}});
}

void DialBudget::forget_stale_priority_peers(Instant now) {
  std::erase_if(priority_peers_, [&](const auto& entry) {
    const auto& [peer, priority_peer] = entry;
    if (connections_.contains(peer)) return false;
    return !priority_peer.last_activity || now - *priority_peer.last_activity > kPriorityActivityWindow;
  });
}

std::uint64_t DialBudget::close_old_connections(std::uint64_t generation) {
  std::uint64_t closed = 0;
  for (const auto& [peer, connections] : connections_) {
    for (const auto& [id, connection] : connections) {
      if (connection.generation >= generation) continue;
      commands_.push_back(Command::CloseConnection{peer, p2p::CloseTarget::one(id)});
      ++closed;
    }
  }
  return closed;
}

// The abort is one close of all connections and pending dials per peer, so the count is of
// dials but the commands are per peer. Priority dials are left to finish: those peers are
// queued for a redial just after, which covers them either way.
std::uint64_t DialBudget::abort_stale_dials(std::uint64_t generation) {
  std::uint64_t aborted = 0;
  std::set<PeerId> peers;
  for (const auto& [id, dial] : pending_) {
    if (!dial.peer || dial.priority || dial.generation >= generation) continue;
    ++aborted;
    peers.insert(*dial.peer);
  }
  for (const auto& peer : peers) commands_.push_back(Command::CloseConnection{peer, p2p::CloseTarget::all()});
  return aborted;
}

// Connected infrastructure peers are queued too: their connection may not survive the change.
// The queue is checked again on release, and a peer that by then has a connection or dial of
// the new generation is dropped from it without a dial. The predicate is asked again because
// the peer sets behind it change over time. Sorted by peer id (std::set) for a stable order.
std::uint64_t DialBudget::queue_priority_redials(Instant now) {
  std::set<PeerId> peers;
  for (const auto& [peer, connections] : connections_) {
    if (is_priority(peer)) peers.insert(peer);
  }
  for (const auto& [peer, entry] : priority_peers_) {
    if (is_priority(peer)) peers.insert(peer);
  }
  std::erase_if(redial_queue_, [&](const Redial& redial) { return peers.contains(redial.peer); });
  for (const auto& peer : peers) redial_queue_.push_back(Redial{peer, now + kRedialWindow});
  return peers.size();
}

// "Current" is the generation last handled: anything from before it may be on a dead network.
bool DialBudget::has_current_connection_or_dial(const PeerId& peer) const {
  if (auto found = connections_.find(peer); found != connections_.end()) {
    for (const auto& [id, connection] : found->second) {
      if (connection.generation >= seen_generation_) return true;
    }
  }
  return std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) {
    return entry.second.peer == peer && entry.second.generation >= seen_generation_;
  });
}

// First in, first out. Entries that are no longer needed or too old are dropped on the way; the
// first live one waits (blocking the rest, which keeps the order) while every slot is taken.
// The dial lets the swarm add addresses other members know: after a network change the
// remembered ones may all be stale.
std::optional<Command> DialBudget::release_redial(Instant now) {
  while (!redial_queue_.empty()) {
    const Redial& next = redial_queue_.front();
    if (has_current_connection_or_dial(next.peer) || next.deadline < now) {
      redial_queue_.pop_front();
      ++counters_.redials_dropped;
      continue;
    }
    if (pending_.size() >= limit_) return std::nullopt;
    PeerId peer = next.peer;
    redial_queue_.pop_front();
    ++counters_.redials_released;
    std::vector<Multiaddr> addresses;
    if (auto found = priority_peers_.find(peer); found != priority_peers_.end()) addresses = found->second.addresses;
    return dial_command(peer, std::move(addresses), true);
  }
  return std::nullopt;
}

// A held dial is given up after kHoldFor without a slot, or as soon as the peer is reachable on
// the local network anyway (a LAN connection is what a direct dial would at best achieve).
void DialBudget::drop_hopeless_held(Instant now) {
  const auto has_local_connection = [&](const PeerId& peer) {
    auto found = connections_.find(peer);
    if (found == connections_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [](const auto& entry) { return entry.second.local; });
  };
  const auto before = held_.size();
  std::erase_if(held_, [&](const HeldDial& held) {
    if (held.give_up_at < now) {
      spdlog::info("[DIAL-BUDGET] marcado directo a {} soltado sin salir: {} s sin sitio", held.peer,
                   whole(now - held.since, std::chrono::seconds{}));
      return true;
    }
    if (has_local_connection(held.peer)) {
      spdlog::debug("[DIAL-BUDGET] marcado directo a {} ya no hace falta: hay conexión por la red local", held.peer);
      return true;
    }
    return false;
  });
  counters_.held_dropped += before - held_.size();
}

// At most one held dial per poll, the first in list order that may go: one whose refusal
// retry is not yet due or whose peer already has a released dial open is skipped (a second
// dial to the same peer would only race the first). An ordinary peer also needs room outside
// the reservation, the same rule admission applies, so that the release is not refused by
// this very budget. The dial goes out with exactly the held addresses: the caller chose them.
std::optional<Command> DialBudget::release_held(Instant now) {
  if (pending_.size() >= limit_) return std::nullopt;
  const std::uint32_t reserve = reserved_slots(now);
  const std::uint32_t ordinary_allowed = limit_ > reserve ? limit_ - reserve : 0;
  const bool ordinary_room = reserve == 0 || ordinary_pending() < ordinary_allowed;
  const auto in_flight_for = [&](const PeerId& peer) {
    return std::any_of(in_flight_.begin(), in_flight_.end(), [&](const auto& entry) { return entry.second.peer == peer; });
  };
  auto chosen = std::find_if(held_.begin(), held_.end(), [&](const HeldDial& held) {
    if (held.retry_after_refusal && counters_.resolved <= held.resolved_mark) return false;
    if (in_flight_for(held.peer)) return false;
    return ordinary_room || is_priority(held.peer);
  });
  if (chosen == held_.end()) return std::nullopt;
  HeldDial released = std::move(*chosen);
  held_.erase(chosen);
  spdlog::info("[DIAL-BUDGET] marcado directo a {} sale ya ({} direcciones), tras {} ms esperando sitio", released.peer,
               released.addresses.size(), whole(now - released.since, std::chrono::milliseconds{}));
  ++counters_.held_released;
  Command command = dial_command(released.peer, released.addresses, false);
  const ConnectionId id = std::get<Command::Dial>(command.value).opts.connection_id;
  in_flight_.emplace(id, std::move(released));
  return command;
}

}  // namespace corvetail::core
