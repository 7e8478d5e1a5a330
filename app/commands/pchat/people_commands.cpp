/*
 * Answers the commands that list and lift blocks, list a group's people and look up whether a
 * member can be asked for a chat. Listing works on the store alone, so it does not depend on the
 * chat service; lifting a block and the status lookup do. Store work runs on the blocking pool
 * with a captured share of what it uses, while the status lookup is a coroutine. A missing service
 * fails the unblocking but gives the status lookup an ordinary "unknown".
 */
#include "app/commands/pchat/people_commands.hpp"

#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/pchat/group_people.hpp"
#include "app/commands/pchat/pchat_read_failure.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/pchat/links/contact_status.hpp"
#include "app/pchat/service/peer_unblock.hpp"
#include "app/records/pchat_words.hpp"
#include "core/identity/json_peer_id.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/pchat_blocked.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kPeopleServiceMissing = "No se pudo completar la operación. Inténtalo de nuevo.";

CommandAnswer list_blocked_now(core::SqliteStore& store) {
  auto rows = core::list_blocked_peers(store);
  if (!rows) return command_failure(read_failure_sentence(kBlockedListRead, rows.error()));
  std::vector<BlockedPerson> people;
  people.reserve(rows->size());
  // Each row read gives one person, in the store's order; no row is filtered out here.
  for (const auto& row : *rows) people.push_back(BlockedPerson{core::peer_id_text_or_empty(row.peer), row.name, row.blocked_at});
  return json_answer(people);
}

p2p::Task<CommandAnswer> contact_status_task(std::shared_ptr<pchat::PchatService> service, std::string group_id,
                                             std::string peer_text) {
  auto asking = pchat::contact_status(std::move(service), std::move(group_id), std::move(peer_text),
                                      pchat::contact_status_cache());
  // There is no failure branch: whatever status the lookup gives becomes the answer, and the
  // shared cache is handed in with each request.
  co_return json_answer(co_await std::move(asking));
}

CommandAnswer unblock_now(pchat::PchatService& service, const Bytes& peer) {
  // The block is lifted first and claimed second, so a failed unblock returns without claiming
  // anything. The claimed key carries the peer's bytes in hex: bytes 01 23 give "block/0123".
  if (auto unblocked = pchat::unblock_person(service, peer); !unblocked) return command_failure(unblocked.error());
  // A gesture of the user: the lifted block reaches the account's other devices.
  core::claim_foreign_key(*service.env().host_store(), "block/" + hex_encode(peer));
  return null_answer();
}

}  // namespace

std::span<const CommandEntry> pchat_people_commands() {
  static constexpr CommandEntry kTable[] = {
      {"pchat_list_blocked", pchat_list_blocked},
      {"pchat_unblock", pchat_unblock},
      {"pchat_group_people", pchat_group_people},
      {"pchat_contact_status", pchat_contact_status},
  };
  return kTable;
}

CommandFuture pchat_list_blocked(CommandEnv env, CommandArgs) {
  auto store = command_store(env);
  if (!store) return ready_answer(command_failure(store.error()));
  return run_blocking([store = std::move(*store)] { return list_blocked_now(*store); });
}

CommandFuture pchat_unblock(CommandEnv env, CommandArgs args) {
  auto text = args.text("peerId");
  if (!text) return ready_answer(command_failure(text.error()));
  // Spaces around a pasted id are dropped before parsing. From here on the id travels as bytes,
  // the form both the unblocking and the claimed key are built from.
  auto peer = p2p::PeerId::from_str(trim_white_space(*text));
  if (!peer) return ready_answer(command_failure("La persona no es válida."));
  auto service = env.state.pchat_service;
  if (!service) return ready_answer(command_failure(std::string(kPeopleServiceMissing)));
  return run_blocking([service = std::move(service), peer = peer->to_bytes()] { return unblock_now(*service, peer); });
}

CommandFuture pchat_group_people(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto store = command_store(env);
  if (!store) return ready_answer(command_failure(store.error()));
  auto own = own_peer_id(env);
  if (!own) return ready_answer(command_failure(own.error()));
  // The closure owns the store handle and copies of both ids, because it may run after this
  // handler has returned.
  return run_blocking([store = std::move(*store), group_id = *group_id, own = own->to_bytes()]() -> CommandAnswer {
    auto people = list_group_people(*store, group_id, own);
    if (!people) return command_failure(people.error());
    return json_answer(*people);
  });
}

CommandFuture pchat_contact_status(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto peer = args.text("peerId");
  if (!peer) return ready_answer(command_failure(peer.error()));
  auto service = env.state.pchat_service;
  // Nothing can be looked up yet: the member's status is simply not known.
  if (!service) return ready_answer(json_answer(std::string("unknown")));
  // Both ids go on as the text received; unlike in pchat_unblock, the peer id is not parsed here.
  return p2p::boxed(contact_status_task(std::move(service), std::move(*group_id), std::move(*peer)));
}

}  // namespace corvetail::app
