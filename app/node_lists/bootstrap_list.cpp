#include "app/node_lists/bootstrap_list.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/swarm/address_scope.hpp"

namespace corvetail::app {

std::string_view trimmed_line(std::string_view line) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = line.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kSpace) - first + 1);
}

namespace {

void append_missing(std::vector<std::string>& list, std::span<const std::string> more) {
  for (const auto& address : more) {
    if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
  }
}

}  // namespace

std::vector<std::string> read_list_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  if (!in) return lines;
  std::string line;
  while (std::getline(in, line)) {
    if (auto entry = trimmed_line(line); !entry.empty()) lines.emplace_back(entry);
  }
  return lines;
}

void purge_legacy_peer_lists(const std::filesystem::path& account) {
  std::error_code ignored;
  if (std::filesystem::exists(account / kPeerFilterMarkerFile, ignored)) return;
  std::filesystem::remove(account / kBootstrapNodesFile, ignored);
  std::filesystem::remove(account / kKnownPeersFile, ignored);
  std::ofstream(account / kPeerFilterMarkerFile, std::ios::binary | std::ios::trunc) << "v2";
  spdlog::info(
      "[PEER-FILTER-V2] Purged legacy bootstrap_nodes.txt and known_peers.txt — they will repopulate from Nostr "
      "discovery and live Identify-confirmed peers");
}

std::vector<std::string> bootstrap_addresses(const std::filesystem::path& account,
                                             std::span<const std::string> built_in) {
  auto list = read_list_file(account / kBootstrapNodesFile);
  append_missing(list, read_list_file(account / kBootstrapKnownAliveFile));
  append_missing(list, built_in);
  spdlog::info(
      "[BOOTSTRAP] Seeded {} bootstrap address(es) from nostr file + known-alive ledger + embedded fallback",
      list.size());
  return list;
}

std::vector<std::string> dialable_bootstrap(std::span<const std::string> addresses) {
  std::vector<std::string> dialable;
  for (const auto& text : addresses) {
    auto address = p2p::Multiaddr::parse(text);
    if (!address) continue;
    const auto scope = p2p::classify_multiaddr(*address);
    if (scope == p2p::AddressScope::Private || scope == p2p::AddressScope::Loopback) continue;
    dialable.push_back(text);
  }
  return dialable;
}

}  // namespace corvetail::app
