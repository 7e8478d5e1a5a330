#pragma once
// NostrClient: the node's pool of Nostr relays, what every Nostr task of the node talks
// through. It signs with the keys it was made with (the user's, by NIP-06) and only with them;
// they never leave it. Relays are added by URL and connected in the background (and again
// after a loss, with a growing pause); every relay reads and writes.
//
// Everything a relay sends is an outsider's word: an event reaches a caller only when its id
// and its BIP-340 signature verify, so a relay can withhold events but never forge or alter
// one. Live subscriptions deliver each event once, whichever relays carry it.
//
//   auto client = make_relay_pool(keys, {timers});
//   (void)client->add_relay("wss://relay.example");
//   client->connect();
//   auto id = client->subscribe(filter);
//   auto next = client->next_notification();      // BoxFuture<Result<RelayNotification>>
//   auto events = client->fetch_events(filter, std::chrono::seconds(4));
//   auto sent = client->sign_and_send(UnsignedEvent{30078, {{"d", album}}, content});
//
// Time limits (queries, acknowledgements) run on the TimerSource the client is given.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/nostr/client/nostr_event.hpp"
#include "app/nostr/client/nostr_filter.hpp"
#include "app/nostr/client/relay_message.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::nostr {

/// A relay's connection state; `Connected` is the only one in which it reads and writes.
enum class RelayStatus { Initialized, Pending, Connecting, Connected, Disconnected, Terminated };
/// "Initialized", "Pending", "Connecting", "Connected", "Disconnected", "Terminated".
std::string_view relay_status_text(RelayStatus status);

namespace notification {
/// A genuine event of one of the client's live subscriptions, the first time any relay sent it.
struct Event {
  std::string relay_url;
  std::string subscription;
  NostrEvent event;
};
/// Any other message of a relay (OK, EOSE, CLOSED, NOTICE).
struct Message {
  std::string relay_url;
  RelayMessage message;
};
/// The client shuts down; nothing follows.
struct Shutdown {};
}  // namespace notification

using RelayNotification = std::variant<notification::Event, notification::Message, notification::Shutdown>;

/// Which relays took an event.
struct PublishOutcome {
  std::string event_id;
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;  // refused it, or did not answer in time
};

class NostrClient {
 public:
  virtual ~NostrClient() = default;

  virtual const XOnlyKey& public_key() const = 0;

  /// Fails for a URL that is not a relay URL and for one already added.
  virtual Result<void> add_relay(std::string_view url) = 0;
  /// Starts connecting every relay not yet connected and returns at once.
  virtual void connect() = 0;
  /// The URLs as added, in the order they were.
  virtual std::vector<std::string> relay_urls() const = 0;
  /// Fails when the client holds no relay with that URL.
  virtual Result<RelayStatus> relay_status(std::string_view url) const = 0;

  /// Sends the filter to every relay (and again after each reconnection) under a fresh random
  /// subscription id, which it gives; it stays open until the client ends.
  virtual Result<std::string> subscribe(NostrFilter filter) = 0;
  /// The next notification, in order. Fails when the client has ended and every notification
  /// was read, or when notifications were lost because nobody read them in time.
  virtual p2p::BoxFuture<Result<RelayNotification>> next_notification() = 0;

  /// The genuine stored events that match, from the named relays (those not connected are
  /// left out), until each has said it sent all it holds or `limit` has passed; each event
  /// once. Fails when none of the named relays is in the client.
  virtual p2p::BoxFuture<Result<std::vector<NostrEvent>>> stream_events(NostrFilter filter,
                                                                        std::vector<std::string> relays,
                                                                        p2p::Duration limit) = 0;
  /// The same from every relay of the client.
  virtual p2p::BoxFuture<Result<std::vector<NostrEvent>>> fetch_events(NostrFilter filter, p2p::Duration limit) = 0;

  /// Sends a signed event to every connected relay and waits for their acknowledgements (a
  /// relay that does not answer within the client's wait counts as refusing). Fails when no
  /// relay is connected.
  virtual p2p::BoxFuture<Result<PublishOutcome>> send_event(NostrEvent event) = 0;
  /// Signs the draft with the client's keys at the current time, then `send_event`.
  virtual p2p::BoxFuture<Result<PublishOutcome>> sign_and_send(UnsignedEvent draft) = 0;
};

using NostrClientPtr = std::shared_ptr<NostrClient>;

}  // namespace corvetail::app::nostr
