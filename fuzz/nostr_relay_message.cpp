// Fuzzes the reading of what relays send: any frame either fails with a message or gives a relay
// message; an event in it then goes through the checks and the announcement reader, and what
// reads as an event is written back to JSON that reads as the same event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/nostr/client/relay_message.hpp"
#include "app/nostr/node_announcement.hpp"

using namespace corvetail::app::nostr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto message = parse_relay_message(frame);
  if (!message) {
    if (message.error().message.empty()) std::abort();
    return 0;
  }
  if (auto* received = std::get_if<relay_message::Event>(&*message)) {
    (void)verify_event(received->event);
    (void)read_node_announcement(received->event);
    auto again = parse_event_json(event_json(received->event));
    if (!again || *again != received->event) std::abort();
  }
  return 0;
}
