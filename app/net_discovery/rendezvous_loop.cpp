/*
 * Keeps trying to reach peers that are not connected, from one coroutine that handles one event at
 * a time. A peer arriving on the queue is only noted in the book; dialling happens on the timer's
 * ticks, first to the saved peers and then to the noted ones. Both passes share one dial budget
 * and one table of attempts, whose pauses grow with each dial. The book needs no lock, because a
 * tick is awaited to its end before the next event is taken.
 */
#include "app/net_discovery/rendezvous_loop.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <variant>

#include "app/net_discovery/address_trust.hpp"
#include "app/network_queues/queue_command.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "app/state/network/dead_addresses.hpp"
#include "p2p/core/interval.hpp"

namespace corvetail::app::net_discovery {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 30s;
constexpr auto kFirstTick = 5s;
// Three hours, well above the longest pause of 1800 s, so a record is not dropped while it still
// holds a peer back.
constexpr auto kRecordLifetime = 10800s;

struct Tick {};
struct Arrived {
  p2p::PeerId peer;
};
struct QueueClosed {};
using LoopEvent = std::variant<Tick, Arrived, QueueClosed>;

/// Whichever of the queue and the interval is ready; when both are, chosen at random.
p2p::BoxFuture<LoopEvent> next_event(RendezvousTargets* targets, bool* open, p2p::Interval* interval) {
  // Each of the two rounds looks at one source, and the coin decides which comes first, so a busy
  // queue cannot starve the timer. Once the queue is closed its round does nothing. Pending is
  // returned only after the interval and an open queue have both been polled with this context.
  return p2p::make_future<LoopEvent>([targets, open, interval](p2p::Context& cx) -> p2p::Poll<LoopEvent> {
    const bool queue_first = (randombytes_random() & 1) != 0;
    for (int round = 0; round < 2; ++round) {
      if ((round == 0) == queue_first && *open) {
        auto received = targets->poll_recv(cx);
        if (received.is_ready()) {
          auto peer = received.take();
          if (!peer) return LoopEvent{QueueClosed{}};
          return LoopEvent{Arrived{*peer}};
        }
      } else if ((round == 0) != queue_first && interval->poll_tick(cx).is_ready()) {
        return LoopEvent{Tick{}};
      }
    }
    return p2p::pending;
  });
}

// One instance is passed through both dial passes of a tick: fired is not just for the log, it is
// what the dial budget is checked against.
struct TickCounts {
  std::size_t connected = 0;
  std::size_t saved_known = 0;
  std::size_t runtime_targets = 0;
  std::size_t fired = 0;
  std::size_t backoff = 0;
  std::size_t dead = 0;
};

std::set<p2p::PeerId> infrastructure(RendezvousParts& parts) {
  std::set<p2p::PeerId> peers;
  for (const auto& peer : parts.trusted_relay_peers->snapshot()) peers.insert(peer);
  for (const auto& peer : parts.nerve_peer_ids->snapshot()) peers.insert(peer);
  parts.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    for (const auto& peer : registry.peers()) peers.insert(peer);
  });
  return peers;
}

bool peer_dead(RendezvousParts& parts, const p2p::PeerId& peer, p2p::Instant now) {
  // The lock covers this one lookup and is gone before the calling coroutine can suspend.
  std::lock_guard lock(parts.dead_peers->mutex);
  return parts.dead_peers->is_dead(peer, now);
}

p2p::Task<void> dial_known(RendezvousParts* parts, RendezvousBook* book, std::set<p2p::PeerId> skip,
                           p2p::Instant now, TickCounts* counts) {
  const auto addresses = load_known_peers(parts->folder / kKnownPeersFile, parts->unix_now());
  counts->saved_known = addresses.size();
  for (const auto& text : addresses) {
    if (counts->fired >= kRendezvousDialBudget) break;
    const auto peer = peer_id_of_addr(text);
    if (!peer || skip.contains(*peer)) continue;
    if (peer_dead(*parts, *peer, now) || is_dead_addr_text(text)) {
      ++counts->dead;
      continue;
    }
    // This also limits a peer to one dial a tick. With three saved addresses of a new peer, the
    // first is dialled and recorded at now; for the other two the elapsed time is 0 s of a 60 s
    // pause, so they count as backoff.
    if (book->in_backoff(*peer, now)) {
      ++counts->backoff;
      continue;
    }
    auto address = parse_node_address(text);
    if (!address) continue;
    auto dialling = parts->state.dial(*address);
    co_await std::move(dialling);
    ++counts->fired;
    book->record_dial(*peer, now);
  }
}

p2p::Task<void> dial_targets(RendezvousParts* parts, RendezvousBook* book, std::vector<p2p::PeerId> targets,
                             p2p::Instant now, TickCounts* counts) {
  for (const auto& peer : targets) {
    if (counts->fired >= kRendezvousDialBudget) break;
    if (peer_dead(*parts, peer, now)) {
      ++counts->dead;
      continue;
    }
    if (book->in_backoff(peer, now)) {
      ++counts->backoff;
      continue;
    }
    // The command carries no address, only the peer. Its result is dropped, and the attempt is
    // recorded either way.
    auto queued = queue_command(parts->state.swarm_tx, SwarmCommand{command::DialPeerId{peer}});
    (void)co_await std::move(queued);
    ++counts->fired;
    book->record_dial(peer, now);
  }
}

p2p::Task<void> tick(RendezvousParts* parts, RendezvousBook* book) {
  auto asking = parts->state.connected_peers();
  const auto connected_list = co_await std::move(asking);
  const std::set<p2p::PeerId> connected(connected_list.begin(), connected_list.end());
  const auto infra = infrastructure(*parts);
  const auto now = parts->state.timers->now();
  // Done before dialling, so a peer that connected and later drops starts again without a pause.
  book->forget_connected(connected);
  TickCounts counts;
  counts.connected = connected.size();
  auto skip = connected;
  skip.insert(infra.begin(), infra.end());
  // The saved peers go first and may use up the whole budget. A peer dialled here is already in
  // backoff when the runtime targets follow, so it is not dialled twice.
  auto known = dial_known(parts, book, skip, now, &counts);
  co_await std::move(known);
  auto targets = book->live_targets(connected, infra);
  counts.runtime_targets = targets.size();
  auto runtime = dial_targets(parts, book, std::move(targets), now, &counts);
  co_await std::move(runtime);
  book->forget_old(now);
  if (counts.fired == 0 && counts.backoff == 0 && counts.dead == 0) co_return;
  spdlog::info(
      "[RENDEZVOUS] Tick: {} connected, {} saved known, {} runtime targets → fired {} dials ({} skipped by backoff, {} "
      "skipped dead, {} tracked peers)",
      counts.connected, counts.saved_known, counts.runtime_targets, counts.fired, counts.backoff, counts.dead,
      book->tracked());
}

}  // namespace

// The number of dials so far picks the pause: 60 s after the first, 180 s after the second, and
// 1800 s from the fifth on.
p2p::Duration rendezvous_backoff(std::uint32_t attempts) {
  static constexpr std::chrono::seconds kPauses[] = {0s, 60s, 180s, 300s, 600s, 1800s};
  return kPauses[std::min<std::uint32_t>(attempts, 5)];
}

bool RendezvousBook::add_target(const p2p::PeerId& peer) {
  const bool fresh = targets_.insert(peer).second;
  // A peer announced again after a single dial loses its pause and can be dialled on the next
  // tick. From two dials on the record stays, so repeated announcements cannot cancel the longer
  // pauses.
  if (auto record = records_.find(peer); record != records_.end() && record->second.attempts <= 1) {
    records_.erase(record);
  }
  return fresh;
}

void RendezvousBook::forget_connected(const std::set<p2p::PeerId>& connected) {
  for (const auto& peer : connected) records_.erase(peer);
}

std::vector<p2p::PeerId> RendezvousBook::live_targets(const std::set<p2p::PeerId>& connected,
                                                      const std::set<p2p::PeerId>& infrastructure) {
  // The removal is lasting: a target that has connected and later drops is dialled as a runtime
  // target only after it arrives on the queue again.
  std::erase_if(targets_, [&](const p2p::PeerId& peer) { return connected.contains(peer) || infrastructure.contains(peer); });
  return {targets_.begin(), targets_.end()};
}

bool RendezvousBook::in_backoff(const p2p::PeerId& peer, p2p::Instant now) const {
  const auto record = records_.find(peer);
  if (record == records_.end()) return false;
  // Whole seconds, rounded down: after one dial, 59.9 s counts as 59 and still holds the peer
  // back, while 60 s lets it through.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - record->second.last_attempt);
  return elapsed < rendezvous_backoff(record->second.attempts);
}

void RendezvousBook::record_dial(const p2p::PeerId& peer, p2p::Instant now) {
  auto& record = records_[peer];
  record.last_attempt = now;
  // Stops at the maximum, since wrapping to 0 would select the pause of 0 s.
  if (record.attempts < UINT32_MAX) ++record.attempts;
}

void RendezvousBook::forget_old(p2p::Instant now) {
  std::erase_if(records_, [&](const auto& entry) { return now - entry.second.last_attempt >= kRecordLifetime; });
}

bool is_dead_addr_text(const std::string& text) {
  auto address = p2p::Multiaddr::parse(text);
  // Text that does not parse is reported as not dead; the caller has to reject it by its own
  // parsing.
  if (!address) return false;
  const auto peer = peer_id_of_addr(text);
  return peer && swarm_task::is_dead_address(*address, *peer);
}

p2p::Task<void> run_rendezvous_loop(RendezvousParts parts, RendezvousTargets targets) {
  spdlog::info("[RENDEZVOUS] Peer rendezvous loop started (tick={}s)", 30);
  RendezvousBook book;
  p2p::Interval interval(parts.state.timers, parts.state.timers->now() + kFirstTick, kTick);
  bool open = true;
  while (true) {
    auto waiting = next_event(&targets, &open, &interval);
    auto event = co_await std::move(waiting);
    if (std::holds_alternative<QueueClosed>(event)) {
      // The loop outlives its queue: from here on only ticks arrive, and the saved peers and the
      // targets already noted are still dialled.
      open = false;
    } else if (auto* arrived = std::get_if<Arrived>(&event)) {
      if (book.add_target(arrived->peer)) spdlog::debug("[RENDEZVOUS] New target peer: {}", arrived->peer.to_base58());
    } else {
      // The tick works through pointers to this coroutine's own parts and book, so it must be
      // finished before the loop goes on. Peers arriving meanwhile are taken up afterwards.
      auto ticking = tick(&parts, &book);
      co_await std::move(ticking);
    }
  }
}

}  // namespace corvetail::app::net_discovery
