#pragma once
// Socket creation for the TCP transport: a non-blocking socket with the configured options,
// owned by a UniqueFd until it is handed to the runtime.
#include "p2p/core/io_error.hpp"
#include "p2p/core/transport_types.hpp"
#include "p2p/transports/tcp/socket_address.hpp"
#include "p2p/transports/tcp/tcp_config.hpp"
#include "p2p/util/unique_fd.hpp"

namespace corvetail::p2p {

/// A stream socket of the address's family, close-on-exec and non-blocking, with the
/// config's options; PortUse::Reuse also switches SO_REUSEADDR on.
IoResult<UniqueFd> tcp_create_socket(const TcpConfig& config, const SocketAddr& address, PortUse port_use);

/// The address a socket is bound to, or the address of its peer.
IoResult<SocketAddr> socket_local_address(int fd);
IoResult<SocketAddr> socket_peer_address(int fd);

}  // namespace corvetail::p2p
