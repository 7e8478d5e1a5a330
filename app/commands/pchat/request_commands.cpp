/*
 * Answers the command that asks a group member for a chat. The handler checks that both ids are
 * present, then that the service exists, and passes them to a coroutine that awaits
 * request_from_group. Only an error from that call fails the command; an unavailable outcome is
 * still a normal answer that carries its reason word.
 */
#include "app/commands/pchat/request_commands.hpp"

#include "app/commands/pchat/request_status.hpp"
#include "app/pchat/requests/request_from_group.hpp"
#include "app/records/pchat_records.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kRequestServiceMissing = "No se pudo completar la operación. Inténtalo de nuevo.";

p2p::Task<CommandAnswer> request_from_group_task(std::shared_ptr<pchat::PchatService> service, std::string group_id,
                                                 std::string peer_id) {
  auto asking = pchat::request_from_group(std::move(service), std::move(group_id), std::move(peer_id));
  auto asked = co_await std::move(asking);
  if (!asked) co_return command_failure(std::move(asked.error()));
  co_return json_answer(request_status_record(*asked));
}

}  // namespace

std::span<const CommandEntry> pchat_request_commands() {
  static constexpr CommandEntry kTable[] = {
      {"pchat_request_from_group", pchat_request_from_group},
  };
  return kTable;
}

CommandFuture pchat_request_from_group(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto peer_id = args.text("peerId");
  if (!peer_id) return ready_answer(command_failure(peer_id.error()));
  if (!env.state.pchat_service) return ready_answer(command_failure(std::string(kRequestServiceMissing)));
  // The service pointer is copied, not moved, so the state keeps its own and the coroutine holds a
  // share until it finishes.
  return p2p::boxed(request_from_group_task(env.state.pchat_service, std::move(*group_id), std::move(*peer_id)));
}

}  // namespace corvetail::app
