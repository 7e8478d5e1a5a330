// A node's "/health" document as the node memory reads it: nothing may crash, the node's URL
// stays the one candidate it gives, and when the document makes it a store peer that candidate
// is the peer's "p2p://" name, which leads back to the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/node/relay_memory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  core::RelayMemory memory;
  const p2p::Instant now{};
  core::parse_node_entry(memory, "http://node:8080/", std::string_view(reinterpret_cast<const char*>(data), size), now);
  const auto candidates = memory.relay_url_memory({"http://node:8080"}, now);
  if (candidates.size() != 1) std::abort();
  if (candidates.front() == "http://node:8080") return 0;
  const auto path = memory.peer_id_from_multiaddr(candidates.front());
  if (!path || path->url != "http://node:8080" || core::peer_node_name(path->peer) != candidates.front()) std::abort();
  return 0;
}
