#include "app/outbound/own_seal_hooks.hpp"

#include <chrono>
#include <thread>

#include "core/crypto/key_event_records.hpp"
#include "core/identity/topics.hpp"
#include "core/records/gossip_envelope.hpp"

namespace corvetail::app {

core::OutgoingSealHooks own_seal_hooks(const AppState& state, Bytes own_peer) {
  core::OutgoingSealHooks hooks;
  hooks.publish_key_event = [state, own_peer](core::KeyEventData event) {
    core::GossipEnvelope envelope{core::envelope_type::key_event, core::encode_key_event(event), own_peer,
                                  event.timestamp};
    publish(state, core::group_topic(event.group_id), core::encode_gossip_envelope(envelope));
  };
  hooks.wait_one_second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  hooks.private_chat_host = [ids = state.private_chat_ids](std::string_view group_id) -> std::optional<bool> {
    if (ids->lists(group_id)) return true;
    return std::nullopt;
  };
  return hooks;
}

}  // namespace corvetail::app
