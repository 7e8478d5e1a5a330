/*
 * Takes a group key event from its payload to the store in two stages. `handle_key_event` decodes
 * it, compares its group with the topic and checks its signer, dropping it at the first failure.
 * Only an admitted event is handed to a spawned task, where `apply_received_key_event` applies it,
 * may offer it for publication again, and opens waiting messages if a key was gained.
 */
#include "app/swarm_task/messages/key_event_intake.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "app/records/json_writer.hpp"
#include "app/swarm_task/command_offer.hpp"
#include "app/swarm_task/messages/key_event_signer.hpp"
#include "app/swarm_task/messages/topic_check.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/crypto/key_events.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/pending_open.hpp"
#include "core/store/group_keys.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Any peer can send refused events at will: their lines are held to a budget.
p2p::LogBudget refused_key_event_log{"[KEY-EVENT]", "refused key event"};

/// Whether the event may be applied; the reason of a refusal is logged.
bool signer_admits(SwarmTaskContext& context, const core::KeyEventData& event, ByteView sender) {
  const KeySignerVerdict verdict = check_key_event_signer(*context.store, event, sender, context.own_peer_id);
  if (verdict == KeySignerVerdict::Creator) return true;
  // Private chat events are told apart first, so they spend none of the budget for refused events.
  if (verdict == KeySignerVerdict::PrivateChat) {
    spdlog::debug("[PCHAT] evento de llave ignorado en un chat directo");
  } else if (refused_key_event_log.allow()) {
    spdlog::warn("[KEY-EVENT] Evento de llave RECHAZADO en {}: {}", truncate_utf8(event.group_id, 8),
                 verdict == KeySignerVerdict::NotCreator ? "no viene del creador del grupo"
                                                         : "firma inválida o ausente");
  }
  // The refusal stands whether or not the budget allowed a line about it.
  return false;
}

// A missing key, a failed read or a key text that is not 32 bytes of hex opens nothing.
std::size_t open_pending(const SwarmTaskContext& context, const std::string& group_id) {
  // Reads the key from the store rather than from the event, so this belongs after the event has
  // been applied.
  auto stored = core::get_group_key(*context.store, group_id);
  if (!stored || !*stored) return 0;
  auto key = core::parse_group_key((*stored)->key_hex);
  if (!key) return 0;
  return core::open_pending_group_messages(*context.store, group_id, *key, context.save_media_keys);
}

}  // namespace

void handle_key_event(SwarmTaskContext& context, ByteView payload, ByteView sender,
                      const std::optional<std::string>& topic_group_id) {
  auto event = core::decode_key_event(payload);
  if (!event) return;
  if (!topic_matches_group(topic_group_id, event->group_id)) return;
  if (!signer_admits(context, *event, sender)) return;
  // The task gets its own copy of the context and takes over the event, because it may run after
  // this call has returned. `event` is moved from here and must not be read afterwards.
  context.spawn([context, event = std::move(*event)] { apply_received_key_event(context, event); });
}

void apply_received_key_event(const SwarmTaskContext& context, const core::KeyEventData& event) {
  // Derived from the same secret that is passed along with it, so the two halves always match.
  const core::X25519Key own_public = core::x25519_public_of(context.key_wrap_secret);
  const auto outcome =
      core::apply_key_event(*context.store, event, context.own_peer_id, context.key_wrap_secret, own_public);
  // Decided before the return below, so an event that brought no new key can still be published
  // again. The signer is not checked in this function; `handle_key_event` does that before
  // spawning it.
  if (core::republishes_own_event(event, outcome, own_public)) {
    offer_publication(context.commands, core::group_topic(event.group_id),
                      core::key_event_envelope(event, context.own_peer_id));
  }
  if (outcome != core::KeyEventOutcome::KeyGained) return;
  const std::size_t opened = open_pending(context, event.group_id);
  // A key gained with no message opened leaves no log line and sends no reload; three opened
  // messages give one line and one `new-message`, not three.
  if (opened == 0) return;
  spdlog::info("[NERVE-KEY] {} mensajes re-abiertos al ganar la clave de {}", opened,
               truncate_utf8(event.group_id, 8));
  context.events->emit("new-message", to_json("key-gained"));
}

}  // namespace corvetail::app::swarm_task
