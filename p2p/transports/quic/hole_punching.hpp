#pragma once
// The puncher of a hole-punching dial: datagrams of 64 random bytes from a listener's UDP port
// to the peer's address, one every 10 to 200 ms (drawn afresh each time), so that a NAT in
// front of this node opens a mapping for that port while the peer dials in. It ends with
// HandshakeTimedOut when `limit` passes, or with Io when a send fails; dropping it stops it.
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/transports/quic/error.hpp"
#include "p2p/transports/tcp/socket_address.hpp"
#include "p2p/transports/tcp/tcp_socket.hpp"

namespace corvetail::p2p::quic {

inline constexpr std::size_t kHolePunchDatagramSize = 64;

/// `socket` is another handle of the listener's socket; the puncher closes it when it ends.
BoxFuture<QuicError> punch_holes(std::shared_ptr<TimerSource> timers, UniqueFd socket, SocketAddr remote,
                                 Duration limit);

}  // namespace corvetail::p2p::quic
