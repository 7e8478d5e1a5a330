#include "app/commands/media/media_upkeep_commands.hpp"

#include "app/media_digest/media_digest_pass.hpp"

namespace corvetail::app {
namespace {

p2p::Task<CommandAnswer> digest_pass(AppState state) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  if (store && running) {
    // No peers of the caller's own: the pass asks the connected ones.
    auto pass = rebuild_media_digest(state, store, std::make_shared<SharedPeerSet>(), running->peer_id);
    co_await std::move(pass);
  }
  co_return null_answer();
}

}  // namespace

std::span<const CommandEntry> media_upkeep_commands() {
  static constexpr CommandEntry kTable[] = {
      {"refresh_media_digest", refresh_media_digest},
  };
  return kTable;
}

CommandFuture refresh_media_digest(CommandEnv env, CommandArgs) { return p2p::boxed(digest_pass(env.state)); }

}  // namespace corvetail::app
