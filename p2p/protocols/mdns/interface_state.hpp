#pragma once
// InterfaceState: the discovery task of one local IP address. It queries for the service on
// a probing schedule (at once, then after 1, 3, 7 … seconds, backing off to the query
// interval), answers queries with the node's listen addresses, answers the DNS-SD
// enumeration query, and hands the peer addresses it hears to the behaviour through a
// bounded channel. Every packet goes to the multicast group; answers leave from the receive
// socket, so their source port is the mDNS port (standard receivers ignore answers from any
// other port), and queries from the send socket.
//
// It ends on its own only when the channel is closed or its receive socket fails. Whatever
// other hosts send cannot grow it: the send queue and the queue of entries waiting for the
// channel are bounded, the oldest waiting entry giving way first.
#include <deque>
#include <memory>

#include "p2p/core/channel.hpp"
#include "p2p/core/interval.hpp"
#include "p2p/protocols/mdns/listen_address_set.hpp"
#include "p2p/protocols/mdns/mdns_config.hpp"
#include "p2p/protocols/mdns/mdns_packet.hpp"
#include "p2p/protocols/mdns/mdns_socket.hpp"

namespace corvetail::p2p {

inline constexpr std::size_t kMdnsReceiveBufferSize = 16384;
inline constexpr std::size_t kMdnsMaxQueuedPackets = 256;
inline constexpr std::size_t kMdnsMaxQueuedDiscoveries = 256;

/// What every task of one behaviour shares.
struct InterfaceShared {
  MdnsConfig config;
  PeerId local_peer;
  std::shared_ptr<ListenAddressSet> listen_addresses;
  std::shared_ptr<TimerSource> timers;
};

class InterfaceState {
 public:
  struct ProbeState {
    bool finished = false;
    Duration interval;
    std::string debug() const;
  };

  /// The sockets on `port` (the mDNS port, or a test's own).
  static IoResult<std::unique_ptr<InterfaceState>> create(asio::io_context& io, const IpAddress& address,
                                                          const InterfaceShared& shared,
                                                          Sender<DiscoveredEntry> discovered,
                                                          std::uint16_t port = kMdnsPort);
  InterfaceState(const IpAddress& address, std::unique_ptr<MdnsSocket> receive, std::unique_ptr<MdnsSocket> send,
                 SocketAddr multicast, const InterfaceShared& shared, Sender<DiscoveredEntry> discovered);

  /// Pending, or ready once the task has ended on its own.
  Poll<void> poll(Context& cx);
  /// Next query one probe interval from now, then every probe interval.
  void reset_timer();

  const IpAddress& address() const { return address_; }
  const ProbeState& probe_state() const { return probe_state_; }

 private:
  void handle_datagram(std::size_t length, const SocketAddr& from);
  struct Outgoing {
    Bytes packet;
    bool answer;  // sent from the mDNS port
  };

  void queue_packet(Bytes packet, bool answer);

  IpAddress address_;
  std::unique_ptr<MdnsSocket> receive_socket_;
  std::unique_ptr<MdnsSocket> send_socket_;
  SocketAddr multicast_;
  InterfaceShared shared_;
  Sender<DiscoveredEntry> discovered_sender_;
  Bytes receive_buffer_ = Bytes(kMdnsReceiveBufferSize);
  std::deque<Outgoing> send_queue_;
  Duration query_interval_;
  Interval timer_;
  std::deque<DiscoveredEntry> discovered_;
  ProbeState probe_state_;
};

}  // namespace corvetail::p2p
