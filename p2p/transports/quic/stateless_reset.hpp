#pragma once
// Stateless resets (RFC 9000, section 10.3): the answer to a packet of a connection this
// endpoint no longer knows (after a restart, say), and the recognition of such an answer.
//
// The tokens come from the identity-derived secret, so a node that restarted still proves it
// ended the connection, and the peer drops it at once instead of waiting for its idle
// time-out. A reset is always shorter than the packet it answers, so two endpoints answering
// each other's resets stop after a few rounds; an endpoint sends at most
// kStatelessResetsPerSecond of them in all, so no one can use it to flood a third party.
//
// Internal to the endpoint: runs under its mutex, like the rest of endpoint.cpp.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace corvetail::p2p::quic {

struct EndpointCore;

inline constexpr int kStatelessResetsPerSecond = 64;

/// A short-header datagram whose connection id names no connection of `endpoint`, from `from`:
/// either a reset ending one of its connections (the connection ends, nothing is sent), or a
/// packet of a forgotten connection, answered with a reset when the budget allows.
void answer_unknown_short_packet(EndpointCore& endpoint, const std::uint8_t* data, std::size_t size,
                                 const sockaddr_storage& from, socklen_t from_length);

}  // namespace corvetail::p2p::quic
