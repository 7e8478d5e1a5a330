#pragma once
// The one question the node asks the relays about node announcements they already hold: it
// waits (at most 8 s) for the node relays to connect, asks them for the last 30 minutes' (or,
// without the window, every) announcement, picks at most 200 and hands them to the query's
// handling.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/nostr/client/nostr_client.hpp"
#include "app/nostr/discovery_context.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::nostr {

struct QueryOutcome {
  bool answered = false;
  std::uint32_t nodes = 0;
};

/// The client's relays that are node relays (URLs compared trailing "/" removed and lower-cased),
/// only the connected ones when asked.
std::vector<std::string> node_relay_urls(const NostrClient& client, const std::vector<std::string>& node_relays,
                                         bool connected_only);

/// Keeps recent events (with the window) or node announcements (without it), node
/// announcements first and then newest first, at most 200.
std::vector<NostrEvent> select_announcements(std::vector<NostrEvent> events, bool no_window, std::int64_t now);

/// Whether to ask again without the window: the windowed query answered with no node, and no
/// query without the window came back empty in the last 30 minutes.
bool should_retry_without_window(bool answered, std::uint32_t nodes, std::optional<p2p::Duration> since_empty);

p2p::Task<QueryOutcome> stream_announcements(NostrClientPtr client, std::vector<std::string> node_relays,
                                             DiscoveryContext context, bool no_window);

}  // namespace corvetail::app::nostr
