// `delete_group`: the creator removes a small group for everybody still listening. The creator
// leaves it first as "Salir" does (the signed leave on the topic, which every member counts, also
// those who take the deletion for nobody's, as an invitation names no creator), then the signed
// deletion is published; then the group's own media, rows and sync state go here, and so do its
// waiting sends. The group key and key events stay, so old copies elsewhere stay readable to this
// account, and so do the signed leave and the signed deletion, which tell a member who was away.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/group_membership.hpp"
#include "app/outbound/live_topic_forget.hpp"
#include "app/state/media/message_view.hpp"
#include "core/groups/group_creator.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/group_deletion.hpp"
#include "core/records/moderation.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/group_media.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_purge.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kOnlyCreator = "Solo el creador puede eliminar el grupo";
constexpr std::size_t kMaxMembersToDelete = 3;
constexpr const char* kUncountedRefusal =
    "No se puede eliminar: ahora no se pueden contar los miembros del grupo (maximo 3). Inténtalo de nuevo en unos "
    "segundos.";

bool is_reserved_device_name(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

/// A content id that can name a file of the media folder and nothing outside it.
bool is_safe_path_component(std::string_view text) {
  if (text.empty() || text.size() > 128 || is_reserved_device_name(text)) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

/// The files of media only this group named; anything else (shared with another group or the
/// vault, or not a plain file name) stays. Files that cannot be removed are skipped.
void delete_group_media(const CommandEnv& env, core::SqliteStore& store, const std::string& group_id) {
  // Before start-up has loaded the identity there is no folder (never one relative to the working one).
  auto identity = running_identity(env);
  if (!identity) return;
  const std::filesystem::path folder = resolve_media_folders(store, (*identity)->account_folder).media_root;
  for (const std::string& cid : core::list_media_only_in_group(store, group_id).value_or(std::vector<std::string>{})) {
    if (!is_safe_path_component(cid)) continue;
    std::error_code ignored;
    std::filesystem::remove(folder / cid, ignored);
    std::filesystem::remove(folder / (cid + ".mime"), ignored);
  }
}

/// The check before anything is published: a private chat, or a group this node did not create.
CommandAnswer check_creator(const CommandEnv& env, const std::string& group_id) {
  auto store = command_store(env);
  if (!store) return command_failure(store.error());
  if (auto allowed = ensure_not_private_chat(**store, group_id); !allowed) return command_failure(allowed.error());
  auto own = own_peer_id(env);
  if (!own) return command_failure(own.error());
  const Bytes own_account = own->to_bytes();
  auto creator = core::get_proven_group_creator(**store, group_id, own_account);
  if (!creator) return command_failure(creator.error().message);
  if (!*creator || **creator != own_account) return command_failure(kOnlyCreator);
  return null_answer();
}

CommandAnswer delete_after_members_counted(const CommandEnv& env, const std::string& group_id,
                                           std::set<p2p::PeerId> providers) {
  auto counted = command_store(env);
  if (!counted) return command_failure(counted.error());
  // People, not devices, as the group's proof counts them: a lookup that came back empty still
  // counts everyone recorded, so a lost answer never lets a large group be deleted, and no figure
  // a member's card carried makes a small one large. Members the store cannot count now are no
  // small group either.
  const auto members = count_group_members(env, **counted, group_id, std::move(providers));
  if (!members) return command_failure(kUncountedRefusal);
  if (*members > kMaxMembersToDelete) {
    return command_failure("No se puede eliminar: el grupo tiene " + std::to_string(*members) + " miembros (maximo 3)");
  }
  auto identity = running_identity(env);
  if (!identity) return command_failure(identity.error());
  core::DeleteGroupSignal signal;
  signal.group_id = group_id;
  signal.creator_peer_id = (*identity)->peer_id.to_bytes();
  signal.timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto signature =
      (*identity)->keypair.sign(as_bytes(core::delete_group_signing_text(signal, (*identity)->peer_id.to_base58())));
  if (!signature) return command_failure("Sign error: " + signature.error().to_string());
  signal.signature = std::move(*signature);
  const Bytes envelope = core::group_deletion_envelope(signal);
  // Published before anything local goes: the leave and the deletion must reach the others even
  // when this node stops halfway.
  const auto leave = say_own_leave(env, group_id);
  env.state.groups->publish(core::group_topic(group_id), envelope);
  env.state.groups->publish(core::directory_topic(), envelope);

  auto store = command_store(env);
  if (!store) return command_failure(store.error());
  // What the id was made from goes with the kept deletion: a member who joined by a link learns
  // the creator from it.
  const auto group = core::get_group(**store, group_id);
  const auto origin = group && *group ? core::proven_origin(**group) : std::nullopt;
  delete_group_media(env, **store, group_id);
  if (auto purged = core::purge_group(**store, group_id); !purged) return command_failure(purged.error().message);
  if (leave) keep_own_leave(**store, *leave);
  if (auto kept = core::keep_group_deletion(**store, signal, signal.timestamp, origin); !kept) {
    spdlog::warn("[CMD] delete_group: la eliminación de {} no se guardó para quien estaba fuera: {}",
                 short_id(group_id), kept.error().message);
  }
  env.state.groups->unsubscribe(core::group_topic(group_id));
  offer_live_topic_forget(env.state, group_id);
  env.state.groups->clear_current_group_if(group_id);
  note_account_group_left(env, group_id);
  env.state.groups->membership_changed();
  env.events->emit("groups-changed", "null");
  return null_answer();
}

}  // namespace

CommandFuture delete_group(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto checked = run_blocking([env, group_id = *group_id] { return check_creator(env, group_id); });
  return then_continue<CommandAnswer, CommandAnswer>(
      std::move(checked), [env, group_id = *group_id](CommandAnswer allowed) -> CommandFuture {
        if (!allowed) return ready_answer(std::move(allowed));
        return then_blocking<std::set<p2p::PeerId>>(
            env.state.kad_op_35(group_id), [env, group_id](std::set<p2p::PeerId> members) {
              return delete_after_members_counted(env, group_id, std::move(members));
            });
      });
}

}  // namespace corvetail::app
