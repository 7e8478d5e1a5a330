#pragma once
// The UDP sockets of one mDNS interface task: a receive socket on the mDNS port joined to the
// multicast group, which also sends the answers (they must come from the mDNS port), and a
// send socket for queries. Both are non-blocking and wait through the runtime.
#include <memory>
#include <span>
#include <utility>

#include "p2p/core/io_error.hpp"
#include "p2p/core/poll.hpp"
#include "p2p/core/waker.hpp"
#include "p2p/transports/tcp/socket_address.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p {

inline constexpr std::uint16_t kMdnsPort = 5353;

class MdnsSocket {
 public:
  virtual ~MdnsSocket() = default;
  /// One datagram into `buffer` (truncated to its size): its length and its sender.
  virtual Poll<IoResult<std::pair<std::size_t, SocketAddr>>> poll_recv_from(Context& cx,
                                                                            std::span<std::uint8_t> buffer) = 0;
  virtual Poll<IoResult<void>> poll_send_to(Context& cx, ByteView datagram, const SocketAddr& to) = 0;
};

/// 224.0.0.251 for an IPv4 address, ff02::fb for an IPv6 one.
IpAddress mdns_multicast_group(const IpAddress& interface_address);

/// IPv4: bound to 0.0.0.0:port, multicast loopback on, multicast TTL 255, joined to the group on
/// the interface that has `interface_address`, which is also the interface it sends on. IPv6: bound to [::]:port, multicast loopback on,
/// joined to the group on interface index 0. Address reuse is on, so several tasks and other
/// responders share the port.
IoResult<std::unique_ptr<MdnsSocket>> open_mdns_receive_socket(asio::io_context& io, const IpAddress& interface_address,
                                                               std::uint16_t port);
/// Bound to (the IPv4 address, port 0), or to ([::], port 0) for an IPv6 address.
IoResult<std::unique_ptr<MdnsSocket>> open_mdns_send_socket(asio::io_context& io, const IpAddress& interface_address);

}  // namespace corvetail::p2p
