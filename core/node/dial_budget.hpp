#pragma once
// DialBudget: the main swarm's member that watches every outbound dial. It keeps a few dial
// slots free for the node's infrastructure peers, holds direct dials that were refused until
// a slot frees ("marcado directo"), and reacts to a new network generation by aborting stale
// dials, optionally closing old connections, and redialling the infrastructure peers.
// Until a priority predicate is installed it admits everything and records nothing.
//
// What it owns, and what holds between calls:
// - `pending_` has one entry per outbound dial it admitted and whose outcome is still open; an
//   entry leaves on the connection or the failure of that id, never otherwise. Its size is what
//   "a slot is free" is measured against (`limit_`), priority dials included.
// - `connections_` mirrors the live connections of every peer, with the network generation each
//   was made in; a peer with no connection has no entry.
// - `priority_peers_` remembers the infrastructure peers seen lately (up to three dialled
//   addresses each, newest first), so that they can be redialled after a network change and so
//   that the reservation knows who is still missing.
// - A held direct dial is in exactly one place: `held_` (waiting for a slot) or `in_flight_`
//   (released, outcome open). At most one entry per peer lives in `held_`.
// - `commands_` are answered by `poll` before anything new is released, so a network change's
//   closes go out before the redials that follow it.
//
// What wakes it: a connection established or a dial failure (a slot may have freed), a newly
// held dial, and the dial notifier when the network generation moves. Deadlines (hold expiry,
// redial window) are only checked when one of those wakes it; nothing is lost by that, since a
// hold or redial that expires unseen would only have been dropped.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/node/dial_notifier.hpp"
#include "core/node/swarm_profile.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/combinator_null_handler.hpp"

namespace corvetail::core {

/// The budget's refusal: ordinary dials would eat into the slots kept for priority peers.
struct ReservedForPriority {
  std::uint32_t pending = 0;  // ordinary pending dials
  std::uint32_t limit = 0;    // ordinary dials allowed
  std::uint32_t reserve = 0;  // slots kept for priority peers

  /// "hueco de marcado reservado a la infraestructura (29 pendientes no prioritarios, tope 29, reserva 3)"
  std::string to_string() const;
  p2p::ConnectionDenied into_denied() const { return p2p::ConnectionDenied{Error{to_string()}}; }
  bool operator==(const ReservedForPriority&) const = default;
};

/// A handled network change, for the swarm task's log.
struct DialBudgetEvent {
  std::uint64_t generation = 0;
  std::uint64_t closed = 0;   // connections of older generations closed
  std::uint64_t aborted = 0;  // stale ordinary dials aborted
  std::uint64_t queued = 0;   // priority peers queued for a redial
  NetworkChangeMode mode = NetworkChangeMode::RedialOnly;
  bool operator==(const DialBudgetEvent&) const = default;
};

/// "Ignore", "RedialOnly" or "Purge".
std::string_view network_change_mode_name(NetworkChangeMode mode);

/// "[NET] cambio de red (generación 3, RedialOnly): 0 conexiones viejas cerradas, …"
std::string network_change_text(const DialBudgetEvent& event);

/// Running totals, for diagnostics.
struct DialBudgetCounters {
  std::uint64_t resolved = 0;  // pending dials that connected or failed other than by a refusal
  std::uint64_t refused = 0;
  std::uint64_t network_changes = 0;
  std::uint64_t closed_total = 0;
  std::uint64_t aborted_total = 0;
  std::uint64_t redials_released = 0;
  std::uint64_t redials_dropped = 0;
  std::uint64_t held_total = 0;
  std::uint64_t held_dropped = 0;
  std::uint64_t held_released = 0;
};

class DialBudget {
 public:
  using Handler = p2p::NullHandler;
  using ToSwarmEvent = DialBudgetEvent;
  using Command = p2p::ToSwarmOf<DialBudget>;
  using PriorityPredicate = std::function<bool(const p2p::PeerId&)>;

  /// How long a refused direct dial waits for a slot.
  static constexpr std::chrono::seconds kHoldFor{300};
  /// How long a priority peer counts for the reservation after it was last seen.
  static constexpr std::chrono::seconds kPriorityActivityWindow{86'400};
  /// How long a priority peer stays queued for a redial after a network change.
  static constexpr std::chrono::seconds kRedialWindow{30};
  static constexpr std::size_t kPriorityAddresses = 3;

  DialBudget(const SwarmProfile& profile, std::shared_ptr<DialNotifier> notifier,
             std::shared_ptr<p2p::TimerSource> timers);

  tl::expected<void, p2p::ConnectionDenied> handle_pending_inbound_connection(p2p::ConnectionId, const p2p::Multiaddr&,
                                                                              const p2p::Multiaddr&) {
    return {};
  }
  tl::expected<std::vector<p2p::Multiaddr>, p2p::ConnectionDenied> handle_pending_outbound_connection(
      p2p::ConnectionId id, const std::optional<p2p::PeerId>& peer, std::span<const p2p::Multiaddr> addresses,
      p2p::Endpoint role);
  tl::expected<Handler, p2p::ConnectionDenied> handle_established_inbound_connection(p2p::ConnectionId,
                                                                                     const p2p::PeerId&,
                                                                                     const p2p::Multiaddr&,
                                                                                     const p2p::Multiaddr&) {
    return Handler{};
  }
  tl::expected<Handler, p2p::ConnectionDenied> handle_established_outbound_connection(p2p::ConnectionId id,
                                                                                      const p2p::PeerId& peer,
                                                                                      const p2p::Multiaddr& address,
                                                                                      p2p::Endpoint role,
                                                                                      p2p::PortUse port_use);
  void on_swarm_event(const p2p::FromSwarm& event);
  void on_connection_handler_event(const p2p::PeerId&, p2p::ConnectionId, p2p::Infallible) {}
  p2p::Poll<Command> poll(p2p::Context& cx);

  /// Installs the predicate that names the priority peers, replacing any earlier one.
  void set_priority(PriorityPredicate priority);

  /// Called after a dial to `peer` at `addresses` was refused by some behaviour: true when
  /// the budget holds it and will send it once a slot frees.
  bool hold_direct_dial(const p2p::PeerId& peer, std::vector<p2p::Multiaddr> addresses);

  /// Slots kept free for priority peers at `now`.
  std::uint32_t reserved_slots(p2p::Instant now) const;

  const DialBudgetCounters& counters() const { return counters_; }
  std::size_t held_dials() const { return held_.size(); }

 private:
  struct PendingDial {
    std::optional<p2p::PeerId> peer;
    bool priority = false;
    std::uint64_t generation = 0;
  };
  struct LiveConnection {
    std::uint64_t generation = 0;
    std::optional<p2p::Multiaddr> address;  // dialled address; none when accepted
    bool local = false;                     // the remote address is loopback or private
  };
  struct PriorityPeer {
    std::vector<p2p::Multiaddr> addresses;  // newest first
    std::optional<p2p::Instant> last_activity;
  };
  struct Redial {
    p2p::PeerId peer;
    p2p::Instant deadline;
  };
  struct HeldDial {
    // Set when the budget released this dial and a member consulted after it (the connection
    // limits) refused it anyway: it then waits until `resolved` passes `resolved_mark`, that is
    // until some other dial has ended, so that it is not released and refused in a tight loop.
    bool retry_after_refusal = false;
    std::uint64_t resolved_mark = 0;
    std::vector<p2p::Multiaddr> addresses;
    p2p::Instant since;
    p2p::Instant give_up_at;
    p2p::PeerId peer;
    std::uint64_t generation = 0;
  };
  using Connections = std::map<p2p::ConnectionId, LiveConnection>;

  bool is_priority(const p2p::PeerId& peer) const { return priority_ && priority_(peer); }
  std::uint32_t ordinary_pending() const;
  void touch_priority_peer(const p2p::PeerId& peer, p2p::Instant now, const std::optional<p2p::Multiaddr>& address);

  void on_connection_established(const p2p::PeerId& peer, p2p::ConnectionId id, const p2p::ConnectionEndpoint& endpoint);
  void on_connection_closed(const p2p::PeerId& peer, p2p::ConnectionId id);
  void on_dial_failure(p2p::ConnectionId id, const p2p::DialError& error);

  void handle_network_change(std::uint64_t generation, p2p::Instant now);
  void forget_stale_priority_peers(p2p::Instant now);
  std::uint64_t close_old_connections(std::uint64_t generation);
  std::uint64_t abort_stale_dials(std::uint64_t generation);
  std::uint64_t queue_priority_redials(p2p::Instant now);

  std::optional<Command> release_redial(p2p::Instant now);
  void drop_hopeless_held(p2p::Instant now);
  std::optional<Command> release_held(p2p::Instant now);
  bool has_current_connection_or_dial(const p2p::PeerId& peer) const;

  std::uint32_t limit_;
  std::uint32_t reserve_cap_;
  NetworkChangeMode mode_;
  PriorityPredicate priority_;
  std::shared_ptr<DialNotifier> notifier_;
  std::shared_ptr<p2p::TimerSource> timers_;
  std::uint64_t seen_generation_;
  std::map<p2p::ConnectionId, PendingDial> pending_;
  std::map<p2p::PeerId, Connections> connections_;
  std::map<p2p::PeerId, PriorityPeer> priority_peers_;
  std::deque<Redial> redial_queue_;
  std::vector<HeldDial> held_;
  std::map<p2p::ConnectionId, HeldDial> in_flight_;
  std::deque<Command> commands_;
  DialBudgetCounters counters_;
  p2p::WakerSlot waker_;
};

}  // namespace corvetail::core
