#pragma once
// The name under which the inbox node counts a requester (its token buckets, its share of the
// budget, its open connections): its IPv4 address, or the /64 network of its IPv6 address,
// since one IPv6 subscriber is handed a whole /64 and could otherwise be any number of
// requesters. An IPv4 address written as IPv6 ("::ffff:a.b.c.d") is the IPv4 address.
#include <string>
#include <string_view>

namespace corvetail::examples::inbox_node {

/// `ip` as the requester's name; text that is no IP address is its own name.
std::string requester_name(std::string_view ip);

}  // namespace corvetail::examples::inbox_node
