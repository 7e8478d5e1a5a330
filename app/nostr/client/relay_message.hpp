#pragma once
// The NIP-01 messages between a client and a relay, as JSON arrays of text frames. Relays are
// outsiders: every message they send is read defensively here, once, and anything malformed is
// an error value (never a crash); whether an event is genuine is the caller's check.
//
//   auto text = req_message("sub1", {filter});               // to the relay
//   auto message = parse_relay_message(frame);                // from the relay
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/nostr/client/nostr_event.hpp"
#include "app/nostr/client/nostr_filter.hpp"

namespace corvetail::app::nostr {

std::string req_message(std::string_view subscription, const std::vector<NostrFilter>& filters);
std::string close_message(std::string_view subscription);
std::string event_message(const NostrEvent& event);

namespace relay_message {
/// ["EVENT", subscription, event]
struct Event {
  std::string subscription;
  NostrEvent event;
};
/// ["OK", event id, accepted, message]
struct Ok {
  std::string event_id;
  bool accepted = false;
  std::string message;
};
/// ["EOSE", subscription]: the stored events have all been sent.
struct EndOfStored {
  std::string subscription;
};
/// ["CLOSED", subscription, message]: the relay ended the subscription.
struct Closed {
  std::string subscription;
  std::string message;
};
/// ["NOTICE", message], and any other message the client does not act on (AUTH, COUNT...).
struct Notice {
  std::string message;
};
}  // namespace relay_message

using RelayMessage = std::variant<relay_message::Event, relay_message::Ok, relay_message::EndOfStored,
                                  relay_message::Closed, relay_message::Notice>;

/// Fails naming what is wrong with the frame.
Result<RelayMessage> parse_relay_message(std::string_view frame);

}  // namespace corvetail::app::nostr
