/*
 * Decides from the scope and the IP octets of a multiaddress whether it may be announced,
 * exchanged through Kademlia or dialled. The identify and Kademlia filters go by
 * classify_multiaddr, while the LAN and dial rules read the IPv4 octets themselves. For identify
 * and for dialling, private IPv4 addresses also have to pass local_subnets_admit. No state is kept
 * here.
 */
#include "core/node/address_rules.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/node/local_subnets.hpp"
#include "p2p/swarm/address_scope.hpp"
#include "p2p/util/byte_order.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

namespace proto = p2p::proto;
using p2p::AddressScope;
using p2p::classify_multiaddr;

constexpr std::string_view kKadProtocol = "/crvt3/kad/1.0.0";
// Searched for anywhere in the address text. "/ip6/fd" has no colon, so it covers any first group
// starting that way, as in "/ip6/fd12:3456::1".
constexpr std::array<std::string_view, 6> kSpecialIpv6Texts = {"/ip6/::1/", "/ip6/fe80:",   "/ip6/fc",
                                                               "/ip6/fd",   "/ip6/2001:0:", "/ip6/2002:"};

// Nothing in the program turns IPv6 dialling on yet.
constexpr bool kIpv6DialAllowed = false;

std::uint32_t ipv4_number(const proto::Ip4& ip) {
  return load_be32(ip.octets.data());
}

std::optional<proto::Ip4> first_ip4(const p2p::Multiaddr& address) {
  for (const auto& component : address) {
    if (auto* ip = std::get_if<proto::Ip4>(&component)) return *ip;
  }
  return std::nullopt;
}

bool loopback_allowed_by_environment() {
  const char* value = std::getenv("CORVENODE_ALLOW_LOOPBACK");
  if (value == nullptr) return false;
  // The content does not matter beyond being UTF-8: "0" allows loopback just as "1" does.
  return is_utf8(std::string_view(value));
}

// Expects a remote already classified as private; that is why one without IPv4 can be taken for
// IPv6.
bool private_remote_in_census(const p2p::Multiaddr& remote) {
  auto ip = first_ip4(remote);
  if (!ip) return true;  // a private IPv6 remote
  return local_subnets_admit(ipv4_number(*ip));
}

}  // namespace

bool identify_address_filter(const p2p::Multiaddr& address, const IdentifyAddressContext& context) {
  switch (classify_multiaddr(address)) {
    case AddressScope::Relayed:
      return true;
    case AddressScope::Private:
      // Tested before the relay, so our own devices hear private addresses even over a relayed
      // connection. Any other peer needs a direct connection from a private address the local
      // subnets admit.
      if (context.sibling) return true;
      if (context.relayed) return false;
      return classify_multiaddr(context.remote_address) == AddressScope::Private &&
             private_remote_in_census(context.remote_address);
    case AddressScope::Loopback:
      // Siblings get no exception here: a loopback address means something only on the same
      // machine.
      return !context.relayed && classify_multiaddr(context.remote_address) == AddressScope::Loopback;
    case AddressScope::Public:
      return false;
  }
  return false;
}

bool kad_address_filter(const p2p::Multiaddr& address) {
  return classify_multiaddr(address) == AddressScope::Relayed;
}

bool is_special_ipv6_text(std::string_view text) {
  return std::any_of(kSpecialIpv6Texts.begin(), kSpecialIpv6Texts.end(),
                     [text](std::string_view special) { return text.find(special) != std::string_view::npos; });
}

bool is_public_dialable(const p2p::Multiaddr& address) {
  return classify_multiaddr(address) == AddressScope::Public && !is_special_ipv6_text(address.to_string());
}

std::optional<std::vector<p2p::Multiaddr>> kad_candidate_addresses(std::span<const std::string> protocols,
                                                                   std::span<const p2p::Multiaddr> listen_addresses) {
  if (std::find(protocols.begin(), protocols.end(), kKadProtocol) == protocols.end()) return std::nullopt;
  std::vector<p2p::Multiaddr> candidates;
  std::copy_if(listen_addresses.begin(), listen_addresses.end(), std::back_inserter(candidates),
               [](const p2p::Multiaddr& address) { return is_public_dialable(address); });
  return candidates;
}

bool is_lan_target(const p2p::Multiaddr& address) {
  // With exactly one network part, the IPv4 address found next is the one that would be dialled.
  if (p2p::network_parts(address) != 1) return false;
  const auto ip = first_ip4(address);
  if (!ip) return false;
  const auto& o = ip->octets;
  return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

bool accept_dial_address(const p2p::Multiaddr& address) {
  // Checked below is the one network part; the transports dial nothing else (TCP refuses a
  // component in front of its IP), so an address naming two is refused whole.
  if (p2p::network_parts(address) > 1) return false;
  auto text = address.to_string();
  // While kIpv6DialAllowed is false both kinds of IPv6 address are refused; the prefix test starts
  // to matter once it is true.
  if (text.find("/ip6/") != std::string::npos) return !is_special_ipv6_text(text) && kIpv6DialAllowed;
  auto ip = first_ip4(address);
  if (!ip) return true;
  auto [o1, o2, o3, o4] = ip->octets;
  if (o1 == 127) return loopback_allowed_by_environment();
  if (o1 == 0 && o2 == 0 && o3 == 0 && o4 == 0) return false;
  if (o1 == 169 && o2 == 254) return false;
  bool is_private = o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168) ||
                    (o1 == 100 && o2 >= 64 && o2 <= 127);
  if (!is_private) return true;
  return local_subnets_admit(ipv4_number(*ip));
}

}  // namespace corvetail::core
