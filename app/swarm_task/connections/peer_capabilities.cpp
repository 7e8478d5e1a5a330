/*
 * Answers questions about a peer by comparing the protocol names and agent text it announces with
 * known ones, and picks an address or a list entry by scanning from the front. The whole-name
 * tests share one helper, and the test for history pages joins the agent test with a protocol
 * test. Nothing is kept between calls, so each answer rests on the arguments alone.
 */
#include "app/swarm_task/connections/peer_capabilities.hpp"

#include <algorithm>

#include "core/node/sync_codec.hpp"

namespace corvetail::app::swarm_task {
namespace {

bool lists_any_of(std::span<const std::string> protocols, std::initializer_list<std::string_view> names) {
  return std::any_of(protocols.begin(), protocols.end(), [&](const std::string& protocol) {
    return std::find(names.begin(), names.end(), protocol) != names.end();
  });
}

}  // namespace

bool lists_lethe_query(std::span<const std::string> protocols) {
  return std::any_of(protocols.begin(), protocols.end(), [](const std::string& protocol) {
    return protocol.size() > 18 && protocol.starts_with(kLetheQueryPrefix);
  });
}

bool lists_nerve_sync(std::span<const std::string> protocols) {
  // One of the names is enough: a peer that lists only the pinner-sync name passes too.
  return lists_any_of(protocols, {"/crvt3/nerve-sync/1.0.0", "/corvetail/nerve-sync/1.0.0", "/corvetail/pinner-sync/1.0.0"});
}

bool lists_recon(std::span<const std::string> protocols) { return lists_any_of(protocols, {kReconProtocol}); }

bool lists_relay_hop(std::span<const std::string> protocols) { return lists_any_of(protocols, {kRelayHopProtocol}); }

bool is_desktop_agent(std::string_view agent_version) { return agent_version.starts_with(kDesktopAgentPrefix); }

bool gives_history_pages(std::string_view agent_version, std::span<const std::string> protocols) {
  return is_desktop_agent(agent_version) && lists_any_of(protocols, {core::kHistorySyncProtocol});
}

std::optional<p2p::Multiaddr> pick_public_listen_addr(std::span<const p2p::Multiaddr> addresses) {
  for (const auto& address : addresses) {
    const auto text = address.to_string();
    if (text.find("127.0.0.1") == std::string::npos && text.find("/ip4/10.") == std::string::npos) return address;
  }
  return std::nullopt;
}

const NodeEntryStatus* find_bootstrap_entry_by_peer(std::span<const NodeEntryStatus> entries, std::string_view peer_id) {
  for (const auto& entry : entries) {
    // An entry without a peer id is passed over. The pointer leads into the caller's entries, so
    // it must not outlive them.
    if (entry.peer_id && *entry.peer_id == peer_id) return &entry;
  }
  return nullptr;
}

}  // namespace corvetail::app::swarm_task
