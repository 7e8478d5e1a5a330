#include "p2p/protocols/mdns/behaviour.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"

namespace corvetail::p2p {

namespace {

template <class List>
auto find_address(List& list, const IpAddress& address) {
  return std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.first == address; });
}

bool is_loopback(const IpAddress& address) {
  if (const auto* v4 = std::get_if<proto::Ip4>(&address)) return v4->octets[0] == 127;
  static const proto::Ip6 kLoopback6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  return std::get<proto::Ip6>(address) == kLoopback6;
}

}  // namespace

IoResult<std::unique_ptr<MdnsBehaviour>> MdnsBehaviour::create(asio::io_context& io, MdnsConfig config,
                                                               PeerId local_peer) {
  auto watcher = make_netlink_if_watcher(io);
  if (!watcher) return tl::unexpected(watcher.error());
  InterfaceSpawner spawner = [&io](const IpAddress& address, const InterfaceShared& shared,
                                   Sender<DiscoveredEntry> discovered) -> IoResult<std::shared_ptr<InterfaceTask>> {
    auto state = InterfaceState::create(io, address, shared, std::move(discovered));
    if (!state) return tl::unexpected(state.error());
    return spawn_interface_task(io, std::move(*state));
  };
  return std::make_unique<MdnsBehaviour>(config, std::move(local_peer), std::move(*watcher), asio_timer_source(io),
                                         std::move(spawner));
}

MdnsBehaviour::MdnsBehaviour(MdnsConfig config, PeerId local_peer, std::unique_ptr<IfWatcher> watcher,
                             std::shared_ptr<TimerSource> timers, InterfaceSpawner spawner)
    : config_(config),
      local_peer_(local_peer),
      watcher_(std::move(watcher)),
      timers_(timers),
      spawner_(std::move(spawner)),
      shared_{config, local_peer, std::make_shared<ListenAddressSet>(), timers},
      discovered_channel_(channel<DiscoveredEntry>(kMdnsDiscoveredChannelCapacity)) {}

MdnsBehaviour::~MdnsBehaviour() {
  for (auto& [address, task] : tasks_) task->abort();
}

static_assert(NetworkBehaviour<MdnsBehaviour>);

tl::expected<std::vector<Multiaddr>, ConnectionDenied> MdnsBehaviour::handle_pending_outbound_connection(
    ConnectionId, const std::optional<PeerId>& peer, std::span<const Multiaddr>, Endpoint) const {
  std::vector<Multiaddr> addresses;
  if (!peer) return addresses;
  for (const auto& entry : discovered_) {
    if (entry.peer == *peer) addresses.push_back(entry.address);
  }
  return addresses;
}

std::vector<IpAddress> MdnsBehaviour::served_addresses() const {
  std::vector<IpAddress> addresses;
  for (const auto& [address, task] : tasks_) addresses.push_back(address);
  return addresses;
}

bool MdnsBehaviour::usable(const IpAddress& address) const {
  return !is_loopback(address) && is_ipv4(address) != config_.enable_ipv6;
}

void MdnsBehaviour::start_task(const IpAddress& address) {
  auto task = spawner_(address, shared_, discovered_channel_.first);
  if (!task) {
    spdlog::error("[libp2p_mdns] failed to create `InterfaceState`: {}", task.error().to_string());
    return;
  }
  tasks_.emplace_back(address, std::move(*task));
}

void MdnsBehaviour::poll_interface_events(Context& cx) {
  for (;;) {
    auto polled = watcher_->poll_next(cx);
    if (polled.is_pending()) return;
    auto event = polled.take();
    if (!event) {
      spdlog::error("[libp2p_mdns] interface watcher returned an error: {}", event.error().to_string());
      continue;
    }
    const IpAddress& address = event->network.address;
    if (event->kind == IfEvent::Kind::Up) {
      if (!usable(address) || find_address(tasks_, address) != tasks_.end()) continue;
      if (auto waiting = find_address(restarts_, address); waiting != restarts_.end()) restarts_.erase(waiting);
      start_task(address);
    } else {
      if (auto waiting = find_address(restarts_, address); waiting != restarts_.end()) restarts_.erase(waiting);
      auto found = find_address(tasks_, address);
      if (found == tasks_.end()) continue;
      spdlog::info("[libp2p_mdns] dropping instance instance={}", ip_to_string(address));
      found->second->abort();
      tasks_.erase(found);
    }
  }
}

// Tasks that ended by themselves leave the table and start again after a pause, so discovery
// does not stop quietly on their address.
void MdnsBehaviour::poll_tasks(Context& cx, Instant now) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->second->finished()) {
      it->second->register_finish_waker(cx);
      ++it;
      continue;
    }
    spdlog::warn("[libp2p_mdns] interface task ended; restarting it address={}", ip_to_string(it->first));
    restarts_.emplace_back(it->first, now + kMdnsTaskRestartDelay);
    it = tasks_.erase(it);
  }
  std::optional<Instant> next;
  for (auto it = restarts_.begin(); it != restarts_.end();) {
    if (it->second > now) {
      next = next ? std::min(*next, it->second) : it->second;
      ++it;
      continue;
    }
    IpAddress address = it->first;
    it = restarts_.erase(it);
    start_task(address);
    // A task that cannot be made is not retried until the watcher reports its address again.
  }
  if (!next) {
    restart_timer_.reset();
    return;
  }
  sleep_until_deadline(restart_timer_, *timers_, *next);
  if (restart_timer_->poll(cx).is_ready()) cx.waker().wake();
}

void MdnsBehaviour::evict(std::size_t index) {
  evicted_.emplace_back(discovered_[index].peer, discovered_[index].address);
  discovered_.erase(discovered_.begin() + static_cast<std::ptrdiff_t>(index));
}

void MdnsBehaviour::hand_over(DiscoveredEntry entry, std::vector<std::pair<PeerId, Multiaddr>>& discovered) {
  std::size_t same_peer = 0;
  std::optional<std::size_t> oldest_of_peer;
  for (std::size_t i = 0; i < discovered_.size(); ++i) {
    auto& known = discovered_[i];
    if (known.peer != entry.peer) continue;
    if (known.address == entry.address) {
      known.expiration = std::max(known.expiration, entry.expiration);
      return;
    }
    if (!oldest_of_peer) oldest_of_peer = i;
    ++same_peer;
  }
  if (log_budget_.allow(timers_->now())) {
    spdlog::info("[libp2p_mdns] discovered peer on address peer={} address={}", entry.peer, entry.address);
  }
  if (same_peer >= kMdnsMaxAddressesPerPeer) {
    evict(*oldest_of_peer);
  } else if (discovered_.size() >= kMdnsMaxDiscovered) {
    evict(0);
  }
  discovered.emplace_back(entry.peer, entry.address);
  discovered_.push_back(Entry{std::move(entry.peer), std::move(entry.address), entry.expiration});
}

Poll<ToSwarmOf<MdnsBehaviour>> MdnsBehaviour::poll(Context& cx) {
  spdlog::trace("[libp2p_mdns] NetworkBehaviour::poll");
  auto event = next_event(cx);
  if (!event) return pending;
  return ToSwarmOf<MdnsBehaviour>(ToSwarmOf<MdnsBehaviour>::GenerateEvent{std::move(*event)});
}

std::optional<MdnsEvent> MdnsBehaviour::next_event(Context& cx) {
  Instant now = timers_->now();
  poll_interface_events(cx);
  poll_tasks(cx, now);

  std::vector<std::pair<PeerId, Multiaddr>> discovered;
  // Tasks on other threads may refill the channel as fast as it drains: one table's worth
  // per poll, then the swarm task gets its turn back.
  for (std::size_t taken = 0;; ++taken) {
    if (taken == kMdnsMaxDiscovered) {
      cx.waker().wake();
      break;
    }
    auto received = discovered_channel_.second.poll_recv(cx);
    if (received.is_pending() || !*received) break;
    hand_over(std::move(**received), discovered);
  }
  if (!discovered.empty()) return MdnsEvent{MdnsEvent::Kind::Discovered, std::move(discovered)};

  now = timers_->now();
  std::vector<std::pair<PeerId, Multiaddr>> expired = std::move(evicted_);
  evicted_.clear();
  std::optional<Instant> earliest;
  std::vector<Entry> kept;
  kept.reserve(discovered_.size());
  for (auto& entry : discovered_) {
    if (entry.expiration <= now) {
      if (log_budget_.allow(now)) {
        spdlog::info("[libp2p_mdns] expired peer on address peer={} address={}", entry.peer, entry.address);
      }
      expired.emplace_back(std::move(entry.peer), std::move(entry.address));
    } else {
      earliest = earliest ? std::min(*earliest, entry.expiration) : entry.expiration;
      kept.push_back(std::move(entry));
    }
  }
  discovered_ = std::move(kept);
  if (!expired.empty()) return MdnsEvent{MdnsEvent::Kind::Expired, std::move(expired)};

  // Polls come often (every swarm event): the timer is only moved when the earliest expiry
  // does, so that a poll never replaces the wait that would wake the next one.
  if (!earliest) {
    expiry_timer_.reset();
    return std::nullopt;
  }
  sleep_until_deadline(expiry_timer_, *timers_, *earliest);
  if (expiry_timer_->poll(cx).is_ready()) cx.waker().wake();
  return std::nullopt;
}

}  // namespace corvetail::p2p
