/*
 * Connects five commands to the code that withdraws messages, runs the digest pass and follows
 * uploads. Texts a command needs are checked before any work starts. The two withdrawing commands
 * run on `run_blocking` with a copy of the whole environment, because a deletion needs both the
 * state and the event sink. The digest pass is a coroutine awaited to its end, and the two upload
 * commands answer at once from shared state.
 */
#include "app/commands/media/media_upkeep_commands.hpp"

#include <spdlog/spdlog.h>

#include "app/commands/run_blocking.hpp"
#include "app/media_delete/delete_message_with_media.hpp"
#include "app/media_digest/media_digest_pass.hpp"
#include "app/program/log_text.hpp"
#include "app/state/open_account.hpp"
#include "core/store/media_census.hpp"
#include "core/store/messages_read.hpp"

namespace corvetail::app {
namespace {

inline constexpr const char* kNothingOwnToRetract =
    "Sólo puedes retirar de la red lo que subiste tú (ningún mensaje tuyo referencia este archivo)";

// Looks up messages by sender and object, so other people's messages with the same file are not
// touched. Finding none is an error, while a number tells how many of those found were withdrawn:
// three found with one failing gives 2, and all failing gives 0.
CommandAnswer retract(const CommandEnv& env, const std::string& cid) {
  auto open = open_account(env.state);
  if (!open) return command_failure(open.error());
  auto own = core::find_messages_by_sender_media(*open->store, open->identity->peer_id.to_bytes(), cid);
  if (!own) return command_failure(own.error().message);
  if (own->empty()) return command_failure(kNothingOwnToRetract);
  std::uint64_t withdrawn = 0;
  // Ownership is already settled by the query, which was given the account's own peer id as
  // sender.
  for (const auto& [group_id, message_id] : *own) {
    // One that fails is left, the others still go.
    if (delete_message_with_media(env.state, *env.events, message_id, group_id)) ++withdrawn;
  }
  spdlog::info("[RETRACT] retirada de la red para {}: {} mensaje(s) del autor", swarm_task::truncate_utf8(cid, 16),
               withdrawn);
  return json_answer(withdrawn);
}

// Takes the state by value, as the frame lives on across the await.
p2p::Task<CommandAnswer> digest_pass(AppState state) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  // Without a store or a running account the pass is skipped and the answer is still null.
  if (store && running) {
    // No peers of the caller's own: the pass asks the connected ones.
    auto pass = rebuild_media_digest(state, store, std::make_shared<SharedPeerSet>(), running->peer_id);
    // Awaited here so that null goes out only after the pass has ended.
    co_await std::move(pass);
  }
  co_return null_answer();
}

}  // namespace

std::span<const CommandEntry> media_upkeep_commands() {
  static constexpr CommandEntry kTable[] = {
      {"delete_media", delete_media},
      {"retract_media_from_network", retract_media_from_network},
      {"refresh_media_digest", refresh_media_digest},
      {"get_network_uploads", get_network_uploads},
      {"upload_leave", upload_leave},
  };
  return kTable;
}

CommandFuture delete_media(CommandEnv env, CommandArgs args) {
  auto message_id = args.text("messageId");
  // The first text that cannot be read decides the error; no work is queued until both are there.
  if (!message_id) return ready_answer(command_failure(message_id.error()));
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([env, message_id = std::move(*message_id), group_id = std::move(*group_id)]() -> CommandAnswer {
    // Here the message id comes straight from the page, so the variant for own messages is called,
    // unlike in `retract`, where the query has already selected by sender.
    auto deleted = delete_own_message_with_media(env.state, *env.events, message_id, group_id);
    if (!deleted) return command_failure(deleted.error());
    return null_answer();
  });
}

CommandFuture retract_media_from_network(CommandEnv env, CommandArgs args) {
  auto cid = args.text("cid");
  if (!cid) return ready_answer(command_failure(cid.error()));
  return run_blocking([env, cid = std::move(*cid)]() -> CommandAnswer { return retract(env, cid); });
}

CommandFuture refresh_media_digest(CommandEnv env, CommandArgs) { return p2p::boxed(digest_pass(env.state)); }

CommandFuture get_network_uploads(CommandEnv env, CommandArgs) {
  // The snapshot is not answered as it stands: `still_followed` first goes over it with the
  // current `network_uploads`.
  return ready_answer(json_answer(still_followed(env.state.uploads_snapshot->get(), *env.state.network_uploads)));
}

CommandFuture upload_leave(CommandEnv env, CommandArgs args) {
  auto step = args.text("step");
  if (!step) return ready_answer(command_failure(step.error()));
  // The guard interprets the text; the null below only says that it was handed over.
  env.state.leave_guard->answer_leave_prompt(*step);
  return ready_answer(null_answer());
}

}  // namespace corvetail::app
