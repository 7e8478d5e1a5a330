#include "app/swarm_task/messages/group_card_intake.hpp"

#include "app/records/json_writer.hpp"
#include "app/swarm_task/messages/topic_check.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/node/sealed_group_card.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"

namespace corvetail::app::swarm_task {
namespace {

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
  if (!opened) return;
  core::Group merged = **stored;
  core::merge_group_meta(merged, *opened, card->publisher);
  const bool shown_changed = merged.name != (*stored)->name || merged.created_at != (*stored)->created_at;
  if (!shown_changed && !core::creator_changed(**stored, merged)) return;
  (void)core::upsert_group(store, merged);
  (void)core::upsert_directory_group(store, merged);
  if (shown_changed) context.events->emit("groups-changed", to_json("name-updated"));
}

}  // namespace corvetail::app::swarm_task
