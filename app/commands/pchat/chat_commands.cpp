/*
 * Serves the private-chat commands: two listings, accepting a request, and blocking from a request
 * or from a chat. Each handler first passes through without_service, because the code below it
 * dereferences the service unchecked. The listings run as blocking jobs, while accepting and
 * blocking are coroutines that await the service's work and are boxed into the command's future.
 * Both blocking commands end in block_peer_from_request, so a person is blocked in the same way
 * wherever the user started. Accepting answers with a summary built by the same functions as the
 * chat list.
 */
#include "app/commands/pchat/chat_commands.hpp"

#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/pchat/chat_list.hpp"
#include "app/commands/pchat/pchat_read_failure.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/outbound/live_topic_forget.hpp"
#include "app/pchat/requests/resolve_block.hpp"
#include "app/pchat/requests/resolve_request.hpp"
#include "app/pchat/requests/resolve_roads.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "app/records/pchat_records.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_requests.hpp"
#include "p2p/core/task.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

using pchat::PchatService;
using ServicePtr = std::shared_ptr<PchatService>;

constexpr std::string_view kChatCommandFailure = "No se pudo completar la operación. Inténtalo de nuevo.";
constexpr std::string_view kRequestGone = "Esa solicitud ya no está disponible.";

// The user's own peer id, derived from the host identity's public key, in the byte form that the
// summaries take.
Bytes own_peer_bytes(PchatService& service) {
  return p2p::PeerId::from_public_key(service.env().host_identity_keypair().public_key()).to_bytes();
}

// Reads the visible chats, summarises them and only then sorts, because the sort key needs the
// last message time that the summary carries. Store reads block, so this belongs inside
// run_blocking.
CommandAnswer list_chats_now(const CommandEnv& env) {
  core::SqliteStore& store = *env.state.pchat_service->env().host_store();
  auto pairs = list_visible_chats(store);
  if (!pairs) return command_failure(std::move(pairs.error()));
  std::vector<ChatSummary> summaries = chat_summaries(env, store, own_peer_bytes(*env.state.pchat_service), *pairs);
  sort_chat_summaries(summaries);
  return json_answer(summaries);
}

// Asks the store for pending rows only and keeps the order it returns them in; nothing is sorted
// here.
CommandAnswer list_requests_now(PchatService& service) {
  auto rows = core::list_chat_requests(*service.env().host_store(), core::kChatRequestPending);
  if (!rows) return command_failure(read_failure_sentence(kRequestsRead, rows.error()));
  std::vector<ChatRequestSummary> summaries;
  summaries.reserve(rows->size());
  for (const auto& row : *rows) summaries.push_back(chat_request_summary(row));
  return json_answer(summaries);
}

/// Blocks the person, takes their block over for this account, drops the waiting live sends of
/// the chats it blocked, and deletes on the nodes (for at most 5 s) the items of the requests it
/// blocked.
p2p::Task<tl::expected<void, std::string>> block_peer_from_request(AppState state, Bytes peer, std::string name,
                                                                    bool chats_changed) {
  // This copy lives in the coroutine's frame, so the service stays alive across every wait below.
  ServicePtr service = state.pchat_service;
  auto blocked = pchat::block_chat_request(*service, peer, name, chats_changed, service->env().host_now());
  // Nothing further happens unless the block was stored: no claim is made, no send dropped and no
  // item deleted for a person who is not blocked.
  if (!blocked) co_return tl::unexpected(std::move(blocked.error()));
  // The key is the word "block/" followed by the peer's bytes in hex: bytes 0x00 0x24 give
  // "block/0024".
  core::claim_foreign_key(*service->env().host_store(), "block/" + hex_encode(peer));
  // Local sends are dropped before the node deletion, which may take seconds, so they do not wait
  // on the network.
  for (const std::string& chat_id : blocked->chat_ids) {
    auto forgetting = live_outbox_forget_topic(state, chat_id);
    (void)co_await std::move(forgetting);
  }
  // Comes last because it hands over the items for good, and because the block already holds
  // locally whatever the nodes answer.
  co_await pchat::live_request_roads(service).delete_on_nodes(std::move(blocked->node_items));
  co_return tl::expected<void, std::string>{};
}

// Takes its arguments by value, since the coroutine goes on after the handler that started it has
// returned. It reads the request afresh, accepts it, then pairs the resulting chat with its group
// and summarises it, as the chat list does for many.
p2p::Task<CommandAnswer> accept_request_task(CommandEnv env, std::string id) {
  ServicePtr service = env.state.pchat_service;
  core::SqliteStore& store = *service->env().host_store();
  auto request = core::get_chat_request(store, id);
  if (!request) {
    spdlog::warn("[PCHAT] fallo al aceptar la solicitud: {}", request.error().message);
    co_return command_failure(std::string(kChatCommandFailure));
  }
  // The outer result, tested above, tells a failed read; the inner one tells a missing row. A
  // request that is missing and one already answered get the same sentence, so accepting twice is
  // refused the second time.
  if (!*request || (*request)->status != core::kChatRequestPending) co_return command_failure(std::string(kRequestGone));
  auto accepted = co_await pchat::accept_chat_request(service, std::move(**request), pchat::live_request_roads(service));
  if (!accepted) co_return command_failure(std::move(accepted.error()));
  // A used-up link arrives as a value and not as an error, so it must be ruled out before std::get
  // takes the chat row below.
  if (std::holds_alternative<pchat::LinkUsedUp>(*accepted)) {
    co_return command_failure("Ese enlace ya se usó o ha caducado.");
  }
  // The request is accepted by now; what can still fail from here on is reading the chat back for
  // the answer.
  auto pairs = pair_chats_with_groups(store, {std::get<core::DirectChatRow>(std::move(*accepted))});
  if (!pairs) co_return command_failure(std::move(pairs.error()));
  std::vector<ChatSummary> summaries = chat_summaries(env, store, own_peer_bytes(*service), *pairs);
  // front() on an empty vector is undefined, so an empty result is turned into the list's own
  // failure sentence first.
  if (summaries.empty()) co_return command_failure(std::string(kChatsRead.sentence));
  co_return json_answer(summaries.front());
}

p2p::Task<CommandAnswer> block_request_task(AppState state, std::string id) {
  ServicePtr service = state.pchat_service;
  auto request = core::get_chat_request(*service->env().host_store(), id);
  if (!request) co_return command_failure(pchat::request_store_error(request.error()));
  if (!*request) co_return command_failure(std::string(kRequestGone));
  // Blocking the same request again answers null without repeating any work; any other status that
  // is not pending counts as gone.
  if ((*request)->status == core::kChatRequestBlocked) co_return null_answer();
  if ((*request)->status != core::kChatRequestPending) co_return command_failure(std::string(kRequestGone));
  // False because this task has changed no chat itself, unlike block_chat_task, which passes true.
  auto blocked = co_await block_peer_from_request(state, (*request)->requester_peer, (*request)->requester_name, false);
  if (!blocked) co_return command_failure(std::move(blocked.error()));
  co_return null_answer();
}

// Blocks the chat's own row first, then its waiting sends, then the person. If that last step
// fails the command reports it, but the chat stays blocked and its sends stay dropped.
p2p::Task<CommandAnswer> block_chat_task(AppState state, std::string chat_id) {
  ServicePtr service = state.pchat_service;
  core::SqliteStore& store = *service->env().host_store();
  auto chat = core::get_direct_chat(store, chat_id);
  if (!chat) {
    spdlog::warn("[PCHAT] no se pudo leer el chat: {}", chat.error().message);
    co_return command_failure("No se pudo leer el chat.");
  }
  // The read worked but found no row, which gets its own sentence, apart from the failed read
  // above.
  if (!*chat) co_return command_failure("No encuentro ese chat.");
  if (auto set = core::set_direct_chat_state(store, chat_id, core::kDirectChatBlocked); !set) {
    co_return command_failure(pchat::request_store_error(set.error()));
  }
  // Dropped as soon as the chat is blocked, so that a failure further on cannot let them leave.
  auto forgetting = live_outbox_forget_topic(state, chat_id);
  (void)co_await std::move(forgetting);
  // The chat's own state changed above, so the chat list is announced whatever else changes.
  auto blocked = co_await block_peer_from_request(state, (*chat)->peer, (*chat)->name, true);
  if (!blocked) co_return command_failure(std::move(blocked.error()));
  co_return null_answer();
}

/// Every command here works through the private chat's service, which the running program
/// always has.
std::optional<CommandFuture> without_service(const CommandEnv& env) {
  // No value means "go on"; otherwise the caller returns the ready failure as its own answer.
  if (env.state.pchat_service) return std::nullopt;
  return ready_answer(command_failure(std::string(kChatCommandFailure)));
}

}  // namespace

std::span<const CommandEntry> chat_commands() {
  static constexpr CommandEntry kTable[] = {
      {"pchat_list_chats", pchat_list_chats},       {"pchat_list_requests", pchat_list_requests},
      {"pchat_accept_request", pchat_accept_request}, {"pchat_block_request", pchat_block_request},
      {"pchat_block_chat", pchat_block_chat},
  };
  return kTable;
}

CommandFuture pchat_list_chats(CommandEnv env, CommandArgs) {
  if (auto refused = without_service(env)) return std::move(*refused);
  // The job captures its own copy of the environment, because it may run after this handler has
  // returned.
  return run_blocking([env] { return list_chats_now(env); });
}

CommandFuture pchat_list_requests(CommandEnv env, CommandArgs) {
  if (auto refused = without_service(env)) return std::move(*refused);
  // Capturing the shared pointer keeps the service alive until the job has finished with the
  // reference it is given.
  return run_blocking([service = env.state.pchat_service] { return list_requests_now(*service); });
}

CommandFuture pchat_accept_request(CommandEnv env, CommandArgs args) {
  if (auto refused = without_service(env)) return std::move(*refused);
  auto id = args.text("id");
  if (!id) return ready_answer(command_failure(id.error()));
  return p2p::boxed(accept_request_task(std::move(env), std::move(*id)));
}

CommandFuture pchat_block_request(CommandEnv env, CommandArgs args) {
  if (auto refused = without_service(env)) return std::move(*refused);
  auto id = args.text("id");
  if (!id) return ready_answer(command_failure(id.error()));
  // Only the state is passed on: blocking answers null, so it needs nothing else from the
  // environment.
  return p2p::boxed(block_request_task(env.state, std::move(*id)));
}

CommandFuture pchat_block_chat(CommandEnv env, CommandArgs args) {
  if (auto refused = without_service(env)) return std::move(*refused);
  auto chat_id = args.text("chatId");
  if (!chat_id) return ready_answer(command_failure(chat_id.error()));
  return p2p::boxed(block_chat_task(env.state, std::move(*chat_id)));
}

}  // namespace corvetail::app
