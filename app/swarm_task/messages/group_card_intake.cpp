#include "app/swarm_task/messages/group_card_intake.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "app/records/json_writer.hpp"
#include "app/swarm_task/messages/topic_check.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/identity/json_peer_id.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/node/sealed_group_card.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Any member can publish cards at will: their lines are held to a budget.
p2p::LogBudget card_log{"[CARD]", "card heard"};

/// What a card of a group held here did: so a name, a date or a creator that changed, or stayed,
/// is traced to the card that came.
void note_card(const core::SealedGroupCard& card, std::string_view outcome) {
  if (!card_log.allow()) return;
  spdlog::info("[CARD] ficha de {} firmada por {}: {}", short_id(card.group_id), core::peer_id_text_or_empty(card.publisher),
               outcome);
}

std::string changed_fields(const core::Group& before, const core::Group& after) {
  std::string fields;
  const auto add = [&](bool changed, std::string_view field) {
    if (!changed) return;
    if (!fields.empty()) fields += ", ";
    fields += field;
  };
  add(after.name != before.name, "nombre");
  add(after.created_at != before.created_at, "fecha de creación");
  add(core::creator_changed(before, after), "creador");
  return fields;
}

std::optional<core::GroupKeyBytes> usable_key(core::SqliteStore& store, const std::string& group_id) {
  auto stored = core::get_group_key(store, group_id);
  if (!stored || !*stored) return std::nullopt;
  return core::parse_group_key((*stored)->key_hex);
}

}  // namespace

void handle_sealed_group_card(SwarmTaskContext& context, ByteView payload,
                              const std::optional<std::string>& topic_group_id) {
  auto card = core::decode_sealed_group_card(payload);
  if (!card) return;
  if (!topic_matches_group(topic_group_id, card->group_id)) return;
  auto& store = *context.store;
  // A chat keeps a group row and a key under its id: a card sealed with the chat's key would
  // rename it and list it in the directory, so a store that cannot tell takes no card.
  if (core::names_private_chat_or_unknown(store, card->group_id)) return;
  const auto key = usable_key(store, card->group_id);
  auto stored = core::get_group(store, card->group_id);
  if (!key || !stored || !*stored) return;
  auto opened = core::open_sealed_group_card(*card, *key);
  if (!opened) {
    note_card(*card, std::string("no abre con la llave del grupo: ") + std::string(core::to_string(opened.error())));
    return;
  }
  core::Group merged = **stored;
  core::merge_group_meta(merged, *opened, card->publisher);
  const bool shown_changed = merged.name != (*stored)->name || merged.created_at != (*stored)->created_at;
  const std::string changed = changed_fields(**stored, merged);
  if (changed.empty()) {
    note_card(*card, "nada que cambiar");
    return;
  }
  (void)core::upsert_group(store, merged);
  (void)core::upsert_directory_group(store, merged);
  note_card(*card, "cambia " + changed);
  if (shown_changed) context.events->emit("groups-changed", to_json("name-updated"));
}

}  // namespace corvetail::app::swarm_task
