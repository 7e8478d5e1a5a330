// Key events from gossip and history synchronisation: the record decoder, the signature check
// and the unwrap of every wrap. Whatever decodes must re-encode to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/group_key_wrap.hpp"
#include "core/crypto/key_event_records.hpp"
#include "core/crypto/key_events.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  using namespace corvetail::core;
  auto event = decode_key_event(ByteView(data, size));
  if (!event) {
    if (event.error().text().empty()) std::abort();
    return 0;
  }
  auto again = decode_key_event(encode_key_event(*event));
  if (!again || !(*again == *event)) std::abort();
  (void)verify_key_event(*event);
  (void)key_event_message_id(*event);
  X25519Key secret{};
  secret.fill(0x11);
  for (const KeyWrap& wrap : event->wrapped_for) (void)unwrap_group_key(secret, wrap);
  return 0;
}
