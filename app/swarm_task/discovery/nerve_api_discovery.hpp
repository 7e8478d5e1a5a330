#pragma once
// Finding the HTTP archive API of a Nerve node met over identify. A Nerve names its API port in
// its agent text ("...|hostname=<host>|api_port=<port>"). The host a peer names for itself is
// never contacted: the API is looked for only at the IP the peer is connected from, on the port
// it named, and counts only when its "/health" answer names that same peer id. A found API joins
// "nerve_nodes.txt" and the live Nerve addresses, and the interface hears of it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/node_lists/nerve_urls.hpp"
#include "app/records/interface_events.hpp"
#include "app/runtime/http_get.hpp"
#include "app/state/nerve_list.hpp"
#include "p2p/core/task.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct NerveAgentFields {
  std::optional<std::string> host;
  std::optional<std::uint16_t> api_port;
  bool operator==(const NerveAgentFields&) const = default;
};

/// The pieces of the agent text between "|": "hostname=" gives the host, "api_port=" the port
/// when it is a 16-bit number (none otherwise); pieces under 9 bytes are ignored and a later
/// piece overrides an earlier one.
NerveAgentFields parse_nerve_agent(std::string_view agent_version);

struct NerveApiProbe {
  std::string ip;
  std::uint16_t port = 0;
  p2p::PeerId peer;
  std::filesystem::path data_folder;
  std::shared_ptr<AliveNerveUrls> alive_nerves;
  std::shared_ptr<InterfaceEvents> events;
  HttpGetOptions http;
  /// The peer's entry learns the address, whatever the probe finds.
  std::shared_ptr<NerveList> nerve_list = nullptr;
};

/// "http://<ip>:<port>", with an IPv6 address in brackets.
std::string nerve_api_url(std::string_view ip, std::uint16_t port);

p2p::Task<void> discover_nerve_api(NerveApiProbe probe);

}  // namespace corvetail::app::swarm_task
