/*
 * Decides which textual peer addresses may be dialled and in what order. Relayed addresses pass
 * only through a trusted relay, and direct ones are sorted by reach, LAN first. Text that does not
 * parse is dropped, never reported. Two helpers work beside the filter: one reads a peer id out of
 * an address, the other builds TCP addresses from an IP and a list of ports.
 */
#include "app/net_discovery/address_trust.hpp"

#include <algorithm>

#include "app/node_lists/node_files.hpp"

namespace corvetail::app::net_discovery {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool relayed(std::string_view text) { return text.find("/p2p-circuit") != std::string_view::npos; }

}  // namespace

// The relay is the last peer id before the circuit component: in "/ip4/…/p2p/R/p2p-circuit/p2p/T"
// R is judged and T is never reached. A circuit with no id before it is refused, while an address
// without a circuit passes unparsed.
bool circuit_relay_trusted(std::string_view text, const std::set<p2p::PeerId>& trusted) {
  if (!relayed(text)) return true;
  auto address = p2p::Multiaddr::parse(text);
  if (!address) return false;
  std::optional<p2p::PeerId> relay;
  for (const auto& component : *address) {
    if (const auto* peer = std::get_if<p2p::proto::P2p>(&component)) relay = peer->peer;
    if (std::holds_alternative<p2p::proto::P2pCircuit>(component)) return relay && trusted.contains(*relay);
  }
  return false;
}

std::optional<p2p::PeerId> peer_id_of_addr(std::string_view text) {
  auto address = p2p::Multiaddr::parse(trimmed(text));
  if (!address) return std::nullopt;
  for (const auto& component : *address) {
    // The first id wins, so a relayed address that names its relay yields the relay's id.
    if (const auto* peer = std::get_if<p2p::proto::P2p>(&component)) return peer->peer;
  }
  return std::nullopt;
}

std::vector<p2p::Multiaddr> filter_dialable_addrs(std::span<const std::string> texts,
                                                  const std::set<p2p::PeerId>& trusted) {
  std::vector<std::pair<int, p2p::Multiaddr>> taken;
  for (const auto& text : texts) {
    auto address = p2p::Multiaddr::parse(text);
    if (!address) continue;
    // The order of the tests matters: LAN-dialable is asked before private, so a private address
    // is dropped only when it is not dialable on the LAN.
    if (relayed(text)) {
      if (circuit_relay_trusted(text, trusted)) taken.emplace_back(2, std::move(*address));
    } else if (is_lan_dialable(text)) {
      taken.emplace_back(0, std::move(*address));
    } else if (!is_private_addr(text)) {
      taken.emplace_back(1, std::move(*address));
    }
  }
  // Direct LAN is 0, public 1, relayed 2. The stable sort keeps the caller's order within each
  // class.
  std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<p2p::Multiaddr> out;
  for (auto& [priority, address] : taken) out.push_back(std::move(address));
  return out;
}

std::vector<p2p::Multiaddr> tcp_dial_addresses(std::string_view ip, std::string_view peer,
                                               std::span<const std::uint16_t> ports) {
  std::vector<p2p::Multiaddr> out;
  for (const auto port : ports) {
    auto address = p2p::Multiaddr::parse("/ip4/" + std::string(ip) + "/tcp/" + std::to_string(port) + "/p2p/" +
                                         std::string(peer));
    // Combinations that do not parse are left out, so the result can be shorter than `ports`.
    if (address) out.push_back(std::move(*address));
  }
  return out;
}

}  // namespace corvetail::app::net_discovery
