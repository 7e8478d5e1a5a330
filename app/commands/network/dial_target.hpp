#pragma once
// What `connect_to_node` dials for the address a user typed: a multiaddress as it is (one that
// begins with "/"), or "host[:port]" turned into "/ip4/<address>/tcp/<port>" (port 4001 when
// none is given; a host name resolved by the system's resolver, its first IPv4 address taken).
// Leading "http://" and "https://" and trailing "/" are forgiven. What is remembered in the
// bootstrap list is the multiaddress, or the host and port as typed. A refusal is a sentence in
// Spanish that says what is wrong with the text and how to write it.
#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app {

inline constexpr std::string_view kDefaultNodePort = "4001";

struct DialTarget {
  p2p::Multiaddr address;
  std::string remembered;
  /// The text the address was made from, for the log.
  std::string typed;
};

/// The host's addresses as text, in the resolver's order, or why there are none (in Spanish).
using ResolveHost = std::function<tl::expected<std::vector<std::string>, std::string>(const std::string& host,
                                                                                      const std::string& port)>;

/// The system resolver (getaddrinfo); blocking.
tl::expected<std::vector<std::string>, std::string> resolve_with_system(const std::string& host, const std::string& port);

/// A getaddrinfo failure code as the user reads it, with what to do.
std::string resolver_failure_text(int code);

/// The target, or the sentence for the user ("Multiaddr invalido: …", "Direccion invalida: …",
/// "No se pudo resolver '…': …", "No se encontro IPv4 para '…'"). A port that is not 1 to 65535
/// is refused before the host is resolved. Blocking when it resolves.
tl::expected<DialTarget, std::string> dial_target(std::string_view typed, const ResolveHost& resolve);

}  // namespace corvetail::app
