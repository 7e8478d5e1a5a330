#pragma once
// What every group and invitation command needs before its own work: the store, the node's own
// identity, the private-chat refusal, and chaining a network wait into disk work.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/commands/command_entry.hpp"
#include "app/program/log_text.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/crypto/key_event_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app {

/// The answer while start-up has not filled the store or the node's identity yet.
inline constexpr const char* kStillStarting = "La aplicación aún está arrancando. Inténtalo en unos segundos.";
inline constexpr const char* kPrivateChatRefusal = "Esto no está disponible en un chat privado.";
inline constexpr const char* kPrivateChatUnknown = "No se pudo comprobar si es un chat privado.";

/// The store, or the starting sentence.
tl::expected<core::SqliteStorePtr, std::string> command_store(const CommandEnv& env);

/// The node's running identity (key pair, peer id, data folder), or the starting sentence.
tl::expected<std::shared_ptr<const RunningIdentity>, std::string> running_identity(const CommandEnv& env);
/// The own peer id, or the starting sentence.
tl::expected<p2p::PeerId, std::string> own_peer_id(const CommandEnv& env);

/// Group commands refuse a private chat before anything else with `refusal`, and refuse too
/// when the store cannot tell: a chat's key must never leave as a group's, nor a group's key
/// overwrite a chat's.
tl::expected<void, std::string> ensure_not_private_chat(core::SqliteStore& store, std::string_view group_id,
                                                        std::string_view refusal = kPrivateChatRefusal);

/// Joins refuse a group whose creator's deletion this program keeps
/// (core/store/group_deletions.hpp), from an invitation saved before the deletion as from its id:
/// every row and send of it would be refused after. The refusal names the group `name` as the
/// word of its deletion does ("«Antiguo» ya no existe: quien lo creó lo borró"), "Este grupo"
/// when no name is given; a store that cannot tell refuses too.
tl::expected<void, std::string> ensure_not_deleted_group(core::SqliteStore& store, std::string_view group_id,
                                                         std::string_view name = {});

/// What a command answers when the store cannot give a group's members counted now.
inline constexpr const char* kMembersUncounted =
    "No se pudieron contar los miembros del grupo ahora. Inténtalo de nuevo en unos segundos.";

/// The people among the peers a member lookup of the group found, this node included, with the
/// devices of one account counted once; kept for the interface and across restarts
/// (group_member_count.hpp). None when the store cannot count them. Blocking.
std::optional<std::uint64_t> count_group_members(const CommandEnv& env, core::SqliteStore& store,
                                                 const std::string& group_id, std::set<p2p::PeerId> found);

/// The account state hears that the user created or joined the group, or left it; nothing
/// without the private-chat service. Blocking.
void note_account_group_joined(const CommandEnv& env, std::string_view group_id);
void note_account_group_left(const CommandEnv& env, std::string_view group_id);

/// Publishes the key event on the group's topic without waiting.
void queue_key_event_publish(const CommandEnv& env, const core::KeyEventData& event);


/// Waits for `first`, then continues with the future `next` makes of its value.
template <class T, class U>
p2p::BoxFuture<U> then_continue(p2p::BoxFuture<T> first, std::function<p2p::BoxFuture<U>(T)> next);

/// Waits for `first`, then runs `next` with its value on the blocking pool.
template <class T>
CommandFuture then_blocking(p2p::BoxFuture<T> first, std::function<CommandAnswer(T)> next);

}  // namespace corvetail::app

#include "app/commands/groups/group_command_support_impl.hpp"
