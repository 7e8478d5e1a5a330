#pragma once
// The node's part in Nostr, from start to end: the user's Nostr keys from the recovery phrase
// (NIP-06), the client with the relays of the list, the connection state shown, the status
// loop, the withdrawal of an earlier announcement, one query for the node announcements the
// relays hold (and one without the window when it found no node), the live subscription, the
// Nerve health check, and then every live notification handled in turn until the client ends.
// The node reads announcements and publishes none of its own.
#include <functional>
#include <memory>

#include "app/nostr/client/nostr_client.hpp"
#include "app/nostr/discovery_context.hpp"
#include "app/nostr/relay_list.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::nostr {

struct NostrClientTaskParts {
  DiscoveryContext discovery;
  NostrCells cells;
  RelayList relays;
  core::SqliteStorePtr store;
  /// Builds the client around the user's keys; the relay pool unless a test says otherwise.
  std::function<NostrClientPtr(NostrKeys)> make_client;
};

/// The client built over libwebsockets, its time limits on `timers`.
std::function<NostrClientPtr(NostrKeys)> relay_pool_factory(std::shared_ptr<p2p::TimerSource> timers);

p2p::Task<void> run_nostr_client(NostrClientTaskParts parts);

}  // namespace corvetail::app::nostr
