/*
 * Turns the selected groups of an invitation into stored state, with one result per entry. An
 * entry passes the private-chat, signature and deletion checks before anything of it is written.
 * Its key is then stored if the group has none, and what follows depends on whether the group is
 * already held: a held group may gain a proven creator and have waiting messages opened, while any
 * other is shelved as a saved invitation. Shelved rows can be turned back into entries, so the key
 * and creator steps can be used on them too.
 */
#include "app/commands/groups/invitation_accept.hpp"

#include <spdlog/spdlog.h>

#include <limits>
#include <set>

#include "app/commands/groups/group_command_support.hpp"
#include "core/groups/group_creator.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/invitation/invitation_signature.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/message_media_keys.hpp"
#include "core/messaging/pending_open.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/invitations.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kNoneSelected = "La invitación no contiene ninguno de los grupos seleccionados";
constexpr const char* kBadSignature = "Firma no válida — la invitación pudo ser alterada";

// Carries the signed fields over unchanged, so that entry_of_saved can rebuild the entry. The
// member, video and photo figures are shelved as well, but entry_of_saved does not read them back.
core::SavedInvitationInput shelf_row(const core::InvitationGroupFile& entry) {
  return core::SavedInvitationInput{.group_id = entry.group_id,
                                    .name = entry.name,
                                    .description = entry.description,
                                    .key_hex = entry.key_hex,
                                    .key_version = entry.key_version,
                                    .signed_by = entry.signed_by,
                                    .timestamp = entry.timestamp,
                                    .signature = entry.signature,
                                    .creator = entry.creator,
                                    .created_at = entry.created_at,
                                    .members = entry.members,
                                    .videos = entry.videos,
                                    .photos = entry.photos,
                                    .creator_peer_id = entry.creator_peer_id,
                                    .created_at_ns = entry.created_at_ns,
                                    .name_at_creation = entry.name_at_creation};
}

/// The group as the entry describes its creator: what `take_proven_creator` weighs.
core::Group creator_of_entry(const core::InvitationGroupFile& entry) {
  core::Group described;
  described.id = entry.group_id;
  // An absent or unparsable peer id leaves the creator's bytes empty, and the other absent fields
  // become 0 or empty text; the entry then describes a group with no creator id.
  if (auto creator = p2p::PeerId::from_str(entry.creator_peer_id.value_or(""))) {
    described.creator_peer_id = creator->to_bytes();
  }
  described.created_at_ns = entry.created_at_ns.value_or(0);
  described.name_at_creation = entry.name_at_creation.value_or("");
  described.creator_name = entry.creator.value_or("");
  return described;
}

}  // namespace

// Returns true only when the entry changed the group's creator and the row was written. A group
// not held, a creator that take_proven_creator does not accept and a failed write all give false.
bool adopt_invitation_creator(core::SqliteStore& store, const core::InvitationGroupFile& entry) {
  auto stored = core::get_group(store, entry.group_id);
  if (!stored || !*stored) return false;
  core::Group group = std::move(**stored);
  // On success this has altered the local copy only; the upsert below is what makes it last.
  if (!core::take_proven_creator(group, creator_of_entry(entry))) return false;
  if (auto written = core::upsert_group(store, group); !written) {
    spdlog::warn("[INVITE] no se guardó el creador que prueba la invitación: {}", written.error().message);
    return false;
  }
  // A group still under a placeholder name is kept out of the directory. The directory is a
  // secondary copy, so a failure to write it does not undo the adoption.
  if (!core::is_unlearnt_group_name(group.name)) (void)core::upsert_directory_group(store, group);
  spdlog::info("[INVITE] La invitación prueba quién creó {}", short_id(entry.group_id));
  return true;
}

JoinResult fresh_join_result(const core::InvitationGroupFile& entry) {
  JoinResult result;
  result.group_id = entry.group_id;
  result.name = entry.name;
  return result;
}

// Rebuilds an entry from its shelf row. The version is range-checked before it is narrowed,
// because a bare cast would turn 4,294,967,297 into 1, a plausible version; here it becomes 0.
core::InvitationGroupFile entry_of_saved(const core::SavedInvitationRow& row) {
  core::InvitationGroupFile entry;
  entry.group_id = row.group_id;
  entry.name = row.name;
  entry.description = row.description;
  entry.key_hex = row.key_hex;
  // A stored version outside 32 bits cannot be the one that was signed.
  entry.key_version = row.key_version >= 0 && row.key_version <= std::numeric_limits<std::uint32_t>::max()
                          ? static_cast<std::uint32_t>(row.key_version)
                          : 0;
  entry.signed_by = row.signed_by;
  entry.timestamp = row.timestamp;
  entry.signature = row.signature;
  entry.creator = row.creator;
  entry.created_at = row.created_at;
  entry.creator_peer_id = row.creator_peer_id;
  entry.created_at_ns = row.created_at_ns;
  entry.name_at_creation = row.name_at_creation;
  return entry;
}

// The first value is the key the caller may use, the second whether this call stored it. A new key
// gives the key and true, the same key already held gives the key and false, and a refusal, an
// unreadable key or a different stored key gives no key and false.
std::pair<std::optional<core::GroupKeyBytes>, bool> apply_invitation_key(const core::InvitationGroupFile& entry,
                                                                         core::SqliteStore& store) {
  if (!ensure_not_private_chat(store, entry.group_id)) return {std::nullopt, false};
  auto key = core::parse_group_key(entry.key_hex);
  if (!key) return {std::nullopt, false};
  // The parsed key is written back as text, so the stored form does not depend on how the
  // invitation spelled it. An existing key is left untouched.
  auto inserted = core::insert_group_key_if_absent(store, entry.group_id, core::group_key_text(*key), entry.key_version);
  if (inserted && *inserted) return {key, true};
  // Both a failed insert and a key already present arrive here; what the store holds decides
  // between them.
  auto stored = core::get_group_key(store, entry.group_id);
  if (!stored || !*stored) return {std::nullopt, false};
  auto stored_key = core::parse_group_key((*stored)->key_hex);
  // Parsed bytes are compared, not text, so two spellings of one key count as the same.
  if (stored_key && *stored_key == *key) return {key, false};
  // The stored key wins whatever the versions say: with v2 stored and a different v5 in the
  // invitation, v2 stays.
  spdlog::info("[INVITE] La invitación trae otra clave (v{}) y se conserva la guardada (v{})", entry.key_version,
               (*stored)->key_version);
  return {std::nullopt, false};
}

// Announces the key and opens the messages that were waiting for it, returning what
// open_pending_group_messages reports. If the key event cannot be signed or stored, nothing is
// published, but the messages are still opened.
std::uint64_t use_new_group_key(const CommandEnv& env, core::SqliteStore& store, const std::string& group_id,
                                const core::GroupKeyBytes& key, std::uint32_t key_version,
                                const p2p::Keypair& keypair) {
  if (auto event = core::sign_and_store_key_event(store, group_id, key, key_version, keypair)) {
    queue_key_event_publish(env, *event);
  }
  return core::open_pending_group_messages(store, group_id, key, core::media_key_saver(store));
}

// A problem with one entry goes into that entry's result and the loop goes on; the outer error is
// for what stops the whole request, such as a store that cannot be opened.
tl::expected<std::vector<JoinResult>, std::string> save_invitation_groups(const core::CorveInvitation& invitation,
                                                                          const std::vector<std::string>& selected,
                                                                          const CommandEnv& env) {
  auto store_handle = command_store(env);
  if (!store_handle) return tl::unexpected(store_handle.error());
  core::SqliteStore& store = **store_handle;
  // Repeated ids in the selection collapse here, and results follow the invitation's order, not
  // the selection's.
  const std::set<std::string, std::less<>> wanted(selected.begin(), selected.end());
  std::vector<JoinResult> results;
  for (const core::InvitationGroupFile& entry : invitation.groups) {
    if (!wanted.contains(entry.group_id)) continue;
    JoinResult result = fresh_join_result(entry);
    if (auto allowed = ensure_not_private_chat(store, entry.group_id); !allowed) {
      result.error = allowed.error();
    } else if (!core::verify_invitation_signature(entry)) {
      result.error = kBadSignature;
    } else if (auto alive = ensure_not_deleted_group(store, entry.group_id); !alive) {
      result.error = alive.error();
    } else {
      // The key is taken before it is known whether the group is held, so a shelved group already
      // has its key when it is joined later.
      auto [key, key_saved] = apply_invitation_key(entry, store);
      result.key_saved = key_saved;
      auto group = core::get_group(store, entry.group_id);
      if (group && *group) {
        adopt_invitation_creator(store, entry);
        // This also runs when the same key was already stored, so messages still waiting get
        // another try. The identity is needed only here, to sign the key event.
        if (key) {
          auto identity = running_identity(env);
          if (!identity) return tl::unexpected(identity.error());
          result.opened_messages =
              use_new_group_key(env, store, entry.group_id, *key, entry.key_version, (*identity)->keypair);
        }
      } else if (auto saved = core::upsert_saved_invitation(store, shelf_row(entry)); !saved) {
        result.error = "No se pudo guardar la invitación: " + saved.error().message;
      } else {
        result.shelved = true;
        // The shelf entry belongs to this account now, even if another account on this
        // machine once held it.
        core::claim_foreign_key(store, "inv/" + entry.group_id);
      }
    }
    results.push_back(std::move(result));
  }
  // Refused entries are results too, so this means that no selected id was in the invitation, not
  // that every entry failed.
  if (results.empty()) return tl::unexpected<std::string>(kNoneSelected);
  // A group already held may have taken its first key here, which its contact slot needs.
  env.state.groups->membership_changed();
  // The payload is JSON text, which is why the string carries its own quotes.
  env.events->emit("groups-changed", "\"invitation\"");
  return results;
}

}  // namespace corvetail::app
