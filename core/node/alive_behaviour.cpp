/*
 * Probes a peer's connections and decides from the answers which silent ones to close. Swarm
 * events keep a list of connections per peer, oldest first. A probe goes out as a command to the
 * handler of its connection, and the result comes back through on_connection_handler_event. There
 * it counts towards the peer's running echo check or, without one, is judged on its own. Commands
 * and events leave through one queue, which poll empties one entry at a time.
 */
#include "core/node/alive_behaviour.hpp"

#include <algorithm>

namespace corvetail::core {

static_assert(p2p::NetworkBehaviour<AliveBehaviour>);

using p2p::ConnectionId;
using p2p::Instant;
using p2p::PeerId;

// The wake is needed because poll parks its waker on an empty queue; without it the command would
// sit there until something else caused a poll.
void AliveBehaviour::queue(Command command) {
  events_.push_back(std::move(command));
  waker_.wake();
}

void AliveBehaviour::send_probe(const PeerId& peer, AliveConnection& connection, Instant now, p2p::Duration timeout) {
  const std::uint64_t id = next_probe_id_++;
  // The send time is kept here because ProbeResult brings back the id but not sent_at.
  connection.outstanding.emplace_back(id, now);
  queue(Command::NotifyHandler{peer, p2p::NotifyTarget::one(connection.connection_id),
                               ProbeRequest{id, now, now + timeout}});
}

bool AliveBehaviour::probe(const PeerId& peer) {
  auto found = connections_.find(peer);
  if (found == connections_.end()) return false;
  if (echo_checks_.contains(peer)) return true;
  const Instant now = timers_->now();
  EchoCheck check;
  for (auto& connection : found->second) {
    send_probe(peer, connection, now, kProbeTimeout);
    // The probe id is stored with the connection because a probe from on_connection_established
    // may still be outstanding there, and its result must not end the wait for this one.
    check.waiting.emplace_back(connection.connection_id, connection.outstanding.back().first);
  }
  echo_checks_.emplace(peer, std::move(check));
  return true;
}

bool AliveBehaviour::older_connections_confirmed(const PeerId& peer) const {
  auto found = connections_.find(peer);
  if (found == connections_.end() || found->second.size() < 2) return true;
  const Instant newest = found->second.back().established_at;
  // The newest connection is left out. Say one came up at 0 s and another at 60 s: the first is
  // probed at 60 s, and its answer sets last_answered to 60 s, which passes. An answer to a probe
  // sent at 30 s does not.
  return std::all_of(found->second.begin(), found->second.end() - 1, [&](const AliveConnection& connection) {
    return connection.last_answered && *connection.last_answered >= newest;
  });
}

bool AliveBehaviour::has_connection(const PeerId& peer, ConnectionId connection) const {
  auto found = connections_.find(peer);
  if (found == connections_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const AliveConnection& known) { return known.connection_id == connection; });
}

void AliveBehaviour::on_swarm_event(const p2p::FromSwarm& event) {
  if (const auto* established = event.get<p2p::FromSwarm::ConnectionEstablished>()) {
    on_connection_established(established->peer_id, established->connection_id);
  } else if (const auto* closed = event.get<p2p::FromSwarm::ConnectionClosed>()) {
    on_connection_closed(closed->peer_id, closed->connection_id);
  }
}

void AliveBehaviour::on_connection_established(const PeerId& peer, ConnectionId connection) {
  const Instant now = timers_->now();
  auto& connections = connections_[peer];
  // These probes carry the same instant that becomes the new connection's established_at, which is
  // why older_connections_confirmed compares with >=. They go out before the new connection is
  // added, so it is not probed itself.
  for (auto& older : connections) send_probe(peer, older, now, kNewConnectionTimeout);
  connections.push_back(AliveConnection{{}, now, std::nullopt, connection});
  // A connection that has just come up carries data: it counts as an answer.
  if (auto check = echo_checks_.find(peer); check != echo_checks_.end()) check->second.answered.push_back(connection);
}

void AliveBehaviour::on_connection_closed(const PeerId& peer, ConnectionId connection) {
  if (auto found = connections_.find(peer); found != connections_.end()) {
    std::erase_if(found->second, [&](const AliveConnection& known) { return known.connection_id == connection; });
    // An empty list left behind would let probe start a check with nothing to wait for.
    if (found->second.empty()) connections_.erase(found);
  }
  auto check = echo_checks_.find(peer);
  if (check == echo_checks_.end()) return;
  // No result can be expected from a closed connection; if its entry stayed, the check would not
  // end and is_probing would remain true.
  std::erase_if(check->second.waiting, [&](const auto& pair) { return pair.first == connection; });
  evaluate_echo_check(peer);
}

void AliveBehaviour::on_connection_handler_event(const PeerId& peer, ConnectionId connection, ProbeResult result) {
  auto found = connections_.find(peer);
  if (found == connections_.end()) return;
  auto known = std::find_if(found->second.begin(), found->second.end(),
                            [&](const AliveConnection& c) { return c.connection_id == connection; });
  if (known == found->second.end()) return;
  auto probe = std::find_if(known->outstanding.begin(), known->outstanding.end(),
                            [&](const auto& entry) { return entry.first == result.id; });
  // A result for an unknown probe is dropped, so each probe counts once.
  if (probe == known->outstanding.end()) return;
  // Copied first, as the erase invalidates `probe`.
  const Instant sent_at = probe->second;
  known->outstanding.erase(probe);
  if (result.answered) {
    // Answers may arrive out of order; the newest probe answered is what counts.
    if (!known->last_answered || *known->last_answered < sent_at) known->last_answered = sent_at;
  }

  auto check = echo_checks_.find(peer);
  if (check == echo_checks_.end()) {
    judge_outside_check(peer, connection, result);
    return;
  }
  // The late result of an earlier probe matches no pair here, yet it is still recorded below as
  // answered or silent.
  std::erase_if(check->second.waiting,
                [&](const auto& pair) { return pair.first == connection && pair.second == result.id; });
  if (result.answered) {
    check->second.answered.push_back(connection);
    queue(Command::GenerateEvent{AliveEvent::Answered{peer, connection, result.rtt}});
  } else {
    // Not closed yet: that depends on what the connections still waiting do, and
    // evaluate_echo_check settles it.
    check->second.silent.emplace_back(connection, result.rtt);
  }
  evaluate_echo_check(peer);
}

// The caller has just found the peer in connections_, so at() cannot throw.
void AliveBehaviour::judge_outside_check(const PeerId& peer, ConnectionId connection, const ProbeResult& result) {
  if (result.answered) {
    queue(Command::GenerateEvent{AliveEvent::Answered{peer, connection, result.rtt}});
    return;
  }
  // Closing the peer's only connection would cut it off on the word of one lost probe.
  close_silent(peer, connection, result.rtt, connections_.at(peer).size() >= 2);
}

// The connection stays in connections_ until its ConnectionClosed event arrives.
void AliveBehaviour::close_silent(const PeerId& peer, ConnectionId connection, p2p::Duration rtt, bool close) {
  if (close) queue(Command::CloseConnection{peer, p2p::CloseTarget::one(connection)});
  queue(Command::GenerateEvent{AliveEvent::Silent{peer, connection, rtt, close}});
}

void AliveBehaviour::evaluate_echo_check(const PeerId& peer) {
  auto found = echo_checks_.find(peer);
  if (found == echo_checks_.end() || !found->second.waiting.empty()) return;
  // Taken out of the map before anything is queued, so the check is over by the time its events
  // are read and a new one may start.
  EchoCheck check = std::move(found->second);
  echo_checks_.erase(found);
  // An answer counts only while its connection exists. If A answered and then closed while B was
  // silent, this is false and B stays open.
  const bool any_answered = std::any_of(check.answered.begin(), check.answered.end(),
                                        [&](ConnectionId connection) { return has_connection(peer, connection); });
  for (const auto& [connection, rtt] : check.silent) {
    close_silent(peer, connection, rtt, any_answered && has_connection(peer, connection));
  }
  queue(Command::GenerateEvent{AliveEvent::EchoCheckFinished{peer, any_answered}});
}

p2p::Poll<AliveBehaviour::Command> AliveBehaviour::poll(p2p::Context& cx) {
  if (events_.empty()) {
    waker_.register_waker(cx);
    return p2p::pending;
  }
  Command command = std::move(events_.front());
  events_.pop_front();
  return command;
}

}  // namespace corvetail::core
