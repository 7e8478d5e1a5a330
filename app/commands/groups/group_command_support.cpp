/*
 * Hands commands the shared services out of CommandEnv and turns the states in which they cannot
 * go on into sentences for the user. The store and the identity are looked up at each call, so a
 * command that came too early succeeds when repeated after start-up. The two `ensure_` checks take
 * an open store, so command_store has to come first. Store errors met by those checks go to the
 * log with a shortened id, while the user gets a fixed sentence.
 */
#include "app/commands/groups/group_command_support.hpp"

#include <spdlog/spdlog.h>

#include "app/group_tasks/group_member_count.hpp"
#include "app/pchat/account/records/group_records.hpp"
#include "app/pchat/service/pchat_registry.hpp"
#include "core/crypto/key_events.hpp"
#include "core/identity/topics.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app {

tl::expected<core::SqliteStorePtr, std::string> command_store(const CommandEnv& env) {
  auto store = env.state.store_cell->get();
  if (!store) return tl::unexpected<std::string>(kStillStarting);
  return store;
}

// The shared pointer keeps the identity alive for as long as the caller holds it, so references to
// its key pair stay valid meanwhile.
tl::expected<std::shared_ptr<const RunningIdentity>, std::string> running_identity(const CommandEnv& env) {
  auto running = env.state.account->running();
  if (!running) return tl::unexpected<std::string>(kStillStarting);
  return running;
}

// `map` runs only on success; the starting sentence passes through unchanged.
tl::expected<p2p::PeerId, std::string> own_peer_id(const CommandEnv& env) {
  return running_identity(env).map([](const auto& running) { return running->peer_id; });
}

std::optional<std::uint64_t> count_group_members(const CommandEnv& env, core::SqliteStore& store,
                                                 const std::string& group_id, std::set<p2p::PeerId> found) {
  return take_member_count(member_count_sources(env.state, store), group_id, std::move(found), env.state.timers->now());
}

tl::expected<void, std::string> ensure_not_private_chat(core::SqliteStore& store, std::string_view group_id,
                                                        std::string_view refusal) {
  auto direct = pchat::is_private_chat(store, group_id);
  // Two failures are kept apart: the store could not answer, or it answered that this is a private
  // chat. Only the second uses the caller's `refusal`.
  if (!direct) {
    spdlog::warn("[PCHAT] no se pudo comprobar si {} es un chat directo: {}", short_id(group_id), direct.error().message);
    return tl::unexpected<std::string>(kPrivateChatUnknown);
  }
  if (*direct) return tl::unexpected(std::string(refusal));
  return {};
}

tl::expected<void, std::string> ensure_not_deleted_group(core::SqliteStore& store, std::string_view group_id,
                                                         std::string_view name) {
  auto deleted = core::group_deletion_kept(store, group_id);
  if (!deleted) {
    spdlog::warn("[JOIN] no se pudo comprobar si {} se borró: {}", short_id(group_id), deleted.error().message);
    return tl::unexpected<std::string>("No se pudo comprobar si el grupo aún existe.");
  }
  if (!*deleted) return {};
  const std::string named = name.empty() ? std::string("Este grupo") : "«" + std::string(name) + "»";
  return tl::unexpected(named + " ya no existe: quien lo creó lo borró");
}

void note_account_group_joined(const CommandEnv& env, std::string_view group_id) {
  if (env.state.pchat_service) pchat::note_group_joined(*env.state.pchat_service, group_id);
}

void note_account_group_left(const CommandEnv& env, std::string_view group_id) {
  if (env.state.pchat_service) pchat::note_group_left(*env.state.pchat_service, group_id);
}

// Without a running identity the event is dropped silently, as the envelope needs the own peer id;
// callers get no sign of it.
void queue_key_event_publish(const CommandEnv& env, const core::KeyEventData& event) {
  auto peer_id = own_peer_id(env);
  if (!peer_id) return;
  env.state.groups->publish(core::group_topic(event.group_id), core::key_event_envelope(event, peer_id->to_bytes()));
}


}  // namespace corvetail::app
