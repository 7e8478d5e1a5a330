#include "core/node/subnet_census.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"

#include <algorithm>
#include <bit>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace corvetail::core {

std::vector<LocalSubnet> subnets_of_networks(std::span<const p2p::IpNetwork> networks) {
  std::vector<LocalSubnet> subnets;
  for (const auto& network : networks) {
    auto* ip = std::get_if<p2p::proto::Ip4>(&network.address);
    if (!ip) continue;
    auto [o1, o2, o3, o4] = ip->octets;
    if (o1 == 127 || (o1 == 169 && o2 == 254) || (o1 == 0 && o2 == 0 && o3 == 0 && o4 == 0)) continue;
    std::uint32_t address = (std::uint32_t{o1} << 24) | (std::uint32_t{o2} << 16) | (std::uint32_t{o3} << 8) | o4;
    unsigned prefix = std::min<unsigned>(network.prefix_length, 32);
    std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    subnets.push_back({address & mask, mask});
  }
  std::sort(subnets.begin(), subnets.end());
  subnets.erase(std::unique(subnets.begin(), subnets.end()), subnets.end());
  return subnets;
}

std::string subnets_text(std::span<const LocalSubnet> subnets) {
  if (subnets.empty()) return "<ninguna>";
  std::string text;
  for (const auto& subnet : subnets) {
    if (!text.empty()) text += ", ";
    auto n = subnet.network;
    text += fmt::format("{}.{}.{}.{}/{}", n >> 24, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff,
                        std::popcount(subnet.mask));
  }
  return text;
}

CensusOutcome census_local_subnets() {
  auto networks = p2p::current_interface_addresses();
  if (!networks) return {};
  auto subnets = subnets_of_networks(*networks);
  auto text = subnets_text(subnets);
  auto count = subnets.size();
  auto outcome = install_census(std::move(subnets));
  if (outcome.changed) {
    spdlog::info("[NET] Censo de subredes locales: {} ({} interfaz/es) — sólo se dialan IPv4 privadas dentro de estas",
                 text, count);
  }
  return outcome;
}

}  // namespace corvetail::core
