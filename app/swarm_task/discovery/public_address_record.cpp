/*
 * Rewrites a private IPv4 listen address with the public IP, as text, then parses each result and
 * hands it to the swarm if it is new.
 */
#include "app/swarm_task/discovery/public_address_record.hpp"

#include <spdlog/spdlog.h>

#include "app/node_lists/node_files.hpp"

namespace corvetail::app::swarm_task {

std::vector<std::string> public_address_candidates(std::string_view ip, std::string_view listen_address) {
  constexpr std::string_view kIp4 = "/ip4/";
  if (!is_private_addr(listen_address) || listen_address.size() < kIp4.size()) return {};
  if (!listen_address.starts_with(kIp4)) return {};
  // The listen address's own IP goes; the transport, the port and any suffix stay.
  const auto rest = listen_address.substr(kIp4.size());
  std::vector<std::string> candidates;
  if (const auto tcp = rest.find("/tcp/"); tcp != std::string_view::npos) {
    candidates.push_back(std::string(kIp4) + std::string(ip) + std::string(rest.substr(tcp)));
  }
  if (const auto udp = rest.find("/udp/"); udp != std::string_view::npos) {
    const auto tail = rest.substr(udp);
    if (tail.find("/quic-v1") != std::string_view::npos) {
      candidates.push_back(std::string(kIp4) + std::string(ip) + std::string(tail));
    }
  }
  return candidates;
}

void add_public_address(SwarmPort& swarm, const std::string& text) {
  auto address = p2p::Multiaddr::parse(text);
  if (!address) return;
  // The comparison uses the parsed address, so the text must parse before it can be looked up.
  if (swarm.has_external_address(*address)) {
    spdlog::info("[NAT] public address already known: {}", address->to_string());
    return;
  }
  spdlog::info("[NAT] Added public address: {}", address->to_string());
  swarm.add_external_address(*address);
}

void note_public_address(SwarmPort& swarm, const std::string& ip, const p2p::Multiaddr& listen_address) {
  // The candidates own their text, so the temporary listen address string they are cut from need
  // not outlive the call. An empty result simply records nothing.
  for (const auto& candidate : public_address_candidates(ip, listen_address.to_string())) {
    add_public_address(swarm, candidate);
  }
}

}  // namespace corvetail::app::swarm_task
