#pragma once
// The NostrClient of the running node: relays over WebSocket (TLS for "wss://") through
// libwebsockets, serviced by one thread of its own. Callers never touch that thread's state:
// they queue work for it and wake it, and it hands results back through the futures and the
// notification stream, which wake the callers' tasks. A lost connection is retried after 2 s,
// the pause doubling up to 60 s until the relay delivers a message again.
//
// A relay's message is held whole until its last fragment, so its length is capped: a relay
// whose message grows past `kMaxRelayMessageBytes` is dropped at once (and counted in the
// warning), not waited for.
//
//   auto client = make_relay_pool(std::move(keys), RelayPoolOptions{timers});
#include <chrono>
#include <cstddef>
#include <memory>

#include "app/nostr/client/nostr_client.hpp"
#include "app/nostr/client/schnorr_keys.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::nostr {

/// The largest event the node takes from a relay. What it reads (node announcements, album
/// pointers) takes a few KiB; public relays commonly refuse events past 64 KiB themselves.
inline constexpr std::size_t kMaxEventBytes = 64 * 1024;
/// A relay message: one such event with its frame (["EVENT", <subscription id>, ...]).
inline constexpr std::size_t kMaxRelayMessageBytes = kMaxEventBytes + 1024;

struct RelayPoolOptions {
  /// Measures the time limits of queries and acknowledgements.
  std::shared_ptr<p2p::TimerSource> timers;
  /// How long a publication waits for the relays' acknowledgements.
  p2p::Duration acknowledgement_wait = std::chrono::seconds(10);
  /// Notifications held for a reader that lags; one more and they count as lost.
  std::size_t notification_capacity = 4096;
  p2p::Duration first_retry = std::chrono::seconds(2);
  p2p::Duration last_retry = std::chrono::seconds(60);
};

/// The client; its thread stops (and the stream ends with a shutdown notice) when the last
/// handle goes.
NostrClientPtr make_relay_pool(NostrKeys keys, RelayPoolOptions options);

}  // namespace corvetail::app::nostr
