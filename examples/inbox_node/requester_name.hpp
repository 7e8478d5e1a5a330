#pragma once
// The name under which the inbox node counts a requester (its token buckets, its share of the
// budget, its open connections): its IPv4 address, or the /64 network of its IPv6 address,
// since one IPv6 subscriber is handed a whole /64 and could otherwise be any number of
// requesters. An IPv4 address written as IPv6 ("::ffff:a.b.c.d") is the IPv4 address.
//
// A peer that comes through a relay counts as the relay's address: anyone can mint peer ids,
// and a relay brings as many as it likes, so a peer id is no requester of its own.
#include <string>
#include <string_view>

#include "p2p/core/transport_types.hpp"

namespace corvetail::examples::inbox_node {

/// `ip` as the requester's name; text that is no IP address is its own name.
std::string requester_name(std::string_view ip);

/// The requester a peer connected at `endpoint` counts as: the name of the connection's remote
/// IP, or of the relay's for a connection through a relay (the relay's whole address when it
/// names no IP); none for an address that names neither.
std::optional<std::string> connection_requester(const p2p::ConnectedPoint& endpoint);

}  // namespace corvetail::examples::inbox_node
