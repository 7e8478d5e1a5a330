#include "app/outbound/own_seal_hooks.hpp"

#include <chrono>
#include <thread>

#include <spdlog/fmt/fmt.h>

#include "app/outbound/live_send.hpp"
#include "core/crypto/key_event_records.hpp"
#include "core/records/gossip_envelope.hpp"

namespace corvetail::app {

core::OutgoingSealHooks own_seal_hooks(const AppState& state, Bytes own_peer) {
  core::OutgoingSealHooks hooks;
  // The new key goes ahead of the message it seals, on the same topic through the live outbox:
  // members who come later get both, in that order.
  hooks.publish_key_event = [state, own_peer](core::KeyEventData event) {
    core::GossipEnvelope envelope{core::envelope_type::key_event, core::encode_key_event(event), own_peer,
                                  event.timestamp};
    const std::string send_id = fmt::format("key:{}:{}", event.group_id, event.key_version);
    publish_live_send(state, event.group_id, send_id, core::encode_gossip_envelope(envelope));
  };
  hooks.wait_one_second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  hooks.private_chat_host = [ids = state.private_chat_ids](std::string_view group_id) -> std::optional<bool> {
    if (ids->lists(group_id)) return true;
    return std::nullopt;
  };
  return hooks;
}

}  // namespace corvetail::app
