/*
 * Runs discovery on one interface as a single poll loop. Each pass serves the timer, then tries to
 * send the front packet, then to hand one found entry to the channel, and reads a datagram when
 * neither queue made progress. A datagram fills the queues that the next passes drain, and a
 * response with peers also slows the query schedule. The queues, the buffer and the probe state
 * have no lock, so poll must not overlap with itself or with reset_timer.
 */
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/protocols/mdns/interface_state.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <unordered_set>
#include <vector>

namespace corvetail::p2p {

namespace {

// Doubled before it is first waited for, as the first tick is due at once: the gaps are 1, 2, 4 …
// 256 seconds, and with the default config the next doubling, 512, is cut to the query interval.
constexpr Duration kInitialProbeInterval = std::chrono::milliseconds(500);
// Datagrams handled in one poll before the task lets others run; a flood cannot hold the
// executor thread.
constexpr int kDatagramsPerPoll = 64;

}  // namespace

std::string InterfaceState::ProbeState::debug() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
  return std::string(finished ? "Finished(" : "Probing(") + std::to_string(ms) + "ms)";
}

IoResult<std::unique_ptr<InterfaceState>> InterfaceState::create(asio::io_context& io, const IpAddress& address,
                                                                 const InterfaceShared& shared,
                                                                 Sender<DiscoveredEntry> discovered, std::uint16_t port) {
  spdlog::info("[libp2p_mdns] creating instance on iface address address={}", ip_to_string(address));
  auto receive = open_mdns_receive_socket(io, address, port);
  if (!receive) return tl::unexpected(receive.error());
  auto send = open_mdns_send_socket(io, address);
  if (!send) return tl::unexpected(send.error());
  SocketAddr multicast{mdns_multicast_group(address), port};
  return std::make_unique<InterfaceState>(address, std::move(*receive), std::move(*send), multicast, shared,
                                          std::move(discovered));
}

// Adds 0 to 99 ms to the query interval, chosen once per interface, so that nodes started together
// need not keep querying in step. The timer's first tick is due immediately.
InterfaceState::InterfaceState(const IpAddress& address, std::unique_ptr<MdnsSocket> receive,
                               std::unique_ptr<MdnsSocket> send, SocketAddr multicast, const InterfaceShared& shared,
                               Sender<DiscoveredEntry> discovered)
    : address_(address),
      receive_socket_(std::move(receive)),
      send_socket_(std::move(send)),
      multicast_(multicast),
      shared_(shared),
      discovered_sender_(std::move(discovered)),
      query_interval_(std::chrono::duration_cast<Duration>(shared.config.query_interval) +
                      std::chrono::milliseconds(randombytes_uniform(100))),
      timer_(shared.timers, shared.timers->now(), kInitialProbeInterval),
      probe_state_{false, kInitialProbeInterval} {}

// Replaces the timer, so a tick already due is dropped. The new timer knows no waker until it is
// polled, so poll has to go round its loop again before it returns pending.
void InterfaceState::reset_timer() {
  spdlog::trace("[libp2p_mdns] reset timer address={} probe_state={}", ip_to_string(address_), probe_state_.debug());
  timer_ = Interval(shared_.timers, shared_.timers->now() + probe_state_.interval, probe_state_.interval);
}

// The bound holds for queries too. A dropped query is not retried; the next tick builds another.
void InterfaceState::queue_packet(Bytes packet, bool answer) {
  // Queries of other hosts decide how much is queued here; beyond the bound answers are dropped.
  if (send_queue_.size() >= kMdnsMaxQueuedPackets) return;
  send_queue_.push_back(Outgoing{std::move(packet), answer});
}

Poll<void> InterfaceState::poll(Context& cx) {
  int datagrams = 0;
  for (;;) {
    // Polled until pending, so the timer that replaced it holds this task's waker.
    while (timer_.poll_tick(cx).is_ready()) {
      spdlog::trace("[libp2p_mdns] sending query on iface address={}", ip_to_string(address_));
      queue_packet(mdns_build_query(), false);
      spdlog::trace("[libp2p_mdns] tick address={} probe_state={}", ip_to_string(address_), probe_state_.debug());
      if (!probe_state_.finished) {
        Duration doubled = probe_state_.interval * 2;
        probe_state_ = doubled >= query_interval_ ? ProbeState{true, query_interval_} : ProbeState{false, doubled};
      }
      reset_timer();
    }

    if (!send_queue_.empty()) {
      // The packet stays in front until its send completes, so a pending send is tried again with
      // the same packet, while a failed one is logged and dropped. During a pending send the code
      // below still runs, so a busy socket does not stop receiving.
      const Outgoing& next = send_queue_.front();
      MdnsSocket& socket = next.answer ? *receive_socket_ : *send_socket_;
      auto sent = socket.poll_send_to(cx, next.packet, multicast_);
      if (sent.is_ready()) {
        if (*sent) {
          spdlog::trace("[libp2p_mdns] sent packet on iface address address={}", ip_to_string(address_));
        } else {
          spdlog::error("[libp2p_mdns] error sending packet on iface address {} address={}", sent->error().to_string(),
                        ip_to_string(address_));
        }
        send_queue_.pop_front();
        continue;
      }
    }

    if (!discovered_.empty()) {
      auto room = discovered_sender_.poll_ready(cx);
      if (room.is_ready()) {
        if (!*room) return ready;
        // The send can still fail after poll_ready reported room. The error then carries the entry
        // back, and putting it in front again keeps the order.
        auto sent = discovered_sender_.try_send(std::move(discovered_.front()));
        discovered_.pop_front();
        if (!sent) {
          if (sent.error().kind == SendError<DiscoveredEntry>::Kind::Closed) return ready;
          discovered_.push_front(std::move(sent.error().value));
        }
        continue;
      }
    }

    if (datagrams == kDatagramsPerPoll) {
      // The socket was not polled in this pass and may hold more datagrams, so the task wakes
      // itself; returning pending alone could leave them unread.
      cx.waker().wake();
      return pending;
    }
    auto received = receive_socket_->poll_recv_from(cx, receive_buffer_);
    if (received.is_pending()) return pending;
    if (!*received) {
      if (received->error().kind() == IoErrorKind::WouldBlock) continue;
      spdlog::error("[libp2p_mdns] failed reading datagram: {}", received->error().to_string());
      return ready;
    }
    ++datagrams;
    auto [length, from] = **received;
    handle_datagram(length, from);
  }
}

void InterfaceState::handle_datagram(std::size_t length, const SocketAddr& from) {
  auto packet = mdns_parse_packet(ByteView(receive_buffer_.data(), length), from);
  if (!packet) {
    spdlog::debug("[libp2p_mdns] Parsing mdns packet failed: {}", packet.error().message);
    return;
  }
  if (!*packet) return;
  if (auto* query = std::get_if<MdnsQuery>(&**packet)) {
    spdlog::trace("[libp2p_mdns] received query from remote address on address address={} remote_address={}",
                  ip_to_string(address_), from.to_string());
    // The packets are built under the read lock, so a change of the listen addresses waits until
    // the whole response, which may span several packets, is complete.
    auto packets = shared_.listen_addresses->read([&](const std::unordered_set<Multiaddr>& addresses) {
      return mdns_build_query_response(query->query_id, shared_.local_peer,
                                       std::vector<Multiaddr>(addresses.begin(), addresses.end()), shared_.config.ttl);
    });
    for (auto& response : packets) queue_packet(std::move(response), true);
  } else if (auto* response = std::get_if<MdnsResponse>(&**packet)) {
    spdlog::trace("[libp2p_mdns] received response from remote address on address address={} remote_address={}",
                  ip_to_string(address_), from.to_string());
    for (auto& entry : mdns_extract_discovered(*response, shared_.timers->now(), shared_.local_peer)) {
      if (discovered_.size() >= kMdnsMaxQueuedDiscoveries) discovered_.pop_front();
      discovered_.push_back(std::move(entry));
    }
    // Tests the queue rather than this response, so entries still waiting for the channel count
    // too. Probing ends here and the next query moves a full query interval away. The node's own
    // answers yield no entries, so by themselves they do not end probing.
    if (!discovered_.empty()) {
      probe_state_ = ProbeState{true, query_interval_};
      reset_timer();
    }
  } else if (auto* discovery = std::get_if<MdnsServiceDiscovery>(&**packet)) {
    spdlog::trace("[libp2p_mdns] received service discovery from remote address on address address={} remote_address={}",
                  ip_to_string(address_), from.to_string());
    queue_packet(mdns_build_service_discovery_response(discovery->query_id, shared_.config.ttl), true);
  }
}

}  // namespace corvetail::p2p
