/*
 * Dials the address a user typed and, once the dial has been accepted, adds it to the open
 * account's bootstrap list. The argument and the account are checked before the coroutine is
 * created, so those refusals are answered at once. The coroutine then awaits three steps in order:
 * resolving on the blocking pool, dialing through the shared state, and editing the list file on
 * the pool. A failure in either of the first two ends the command before the file is touched.
 */
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/commands/network/dial_target.hpp"
#include "app/commands/network/network_command_bodies.hpp"
#include "app/commands/network/node_list_file.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/open_account.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

using TargetOrSentence = tl::expected<DialTarget, std::string>;

// An accepted dial means only that it started; the address is remembered then, and stays even
// when the connection later fails.
p2p::Task<CommandAnswer> connect(AppState state, std::string typed, std::filesystem::path bootstrap_file) {
  // The lambda copies `typed` because the error text built in the same call reads it too, and the
  // order in which arguments are evaluated is not fixed.
  auto resolving = on_blocking_pool<TargetOrSentence>(
      [typed] { return dial_target(typed, resolve_with_system); },
      tl::unexpected(std::string("No se pudo resolver '") + typed + "'"));
  auto target = co_await std::move(resolving);
  if (!target) co_return command_failure(target.error());
  spdlog::info("Dialing: {} (resolved from '{}')", target->address.to_string(), target->typed);
  auto dialing = state.dial_with_reply(target->address);
  auto dialed = co_await std::move(dialing);
  if (!dialed) co_return command_failure("Error al conectar: " + dialed.error().message);
  spdlog::info("Dial initiated successfully");
  auto remembering = on_blocking_pool<bool>(
      [file = std::move(bootstrap_file), remembered = target->remembered] {
        return edit_node_list(file, [&](std::vector<std::string>& entries) {
          // Duplicates are found by exact text. A bare "example.org" is remembered as
          // "example.org:4001", so typing it with or without the default port gives one entry.
          if (std::find(entries.begin(), entries.end(), remembered) != entries.end()) return false;
          entries.push_back(remembered);
          return true;
        });
      },
      false);
  // The outcome is not looked at: the dial has already started, so the answer is the same whether
  // or not the list changed.
  co_await std::move(remembering);
  co_return json_answer(target->remembered);
}

}  // namespace

CommandFuture connect_to_node(CommandEnv env, CommandArgs args) {
  auto address = args.text("address");
  if (!address) return ready_answer(command_failure(address.error()));
  const auto running = env.state.account->running();
  if (!running) return ready_answer(command_failure(kAccountNotReady));
  // The path is fixed now, so the list edited after the dial belongs to the account that was
  // running when the command arrived.
  return p2p::boxed(connect(env.state, std::move(*address), running->account_folder / kBootstrapNodesFile));
}

}  // namespace corvetail::app
