/*
 * Answers with the account's name and peer id, the build stamp, the number of groups, the number
 * of connected peers and the listen addresses. The command fills in what is at hand, hands the
 * group count to the blocking pool, and returns a hand-written future that owns the half-filled
 * record. That future works in two stages: first the count, whose failure ends the command, then
 * the two network queries side by side until neither is left.
 */
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>

#include "app/commands/network/network_command_bodies.hpp"
#include "app/program/build_id.hpp"
#include "app/records/network_records.hpp"
#include "app/runtime/runtime.hpp"
#include "app/state/open_account.hpp"
#include "core/store/groups.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app {
namespace {

using GroupCount = Result<std::size_t>;

/// The number of the user's groups (private chats left out), counted on the blocking pool.
p2p::BoxFuture<std::optional<GroupCount>> count_groups(core::SqliteStorePtr store) {
  auto [sender, receiver] = p2p::oneshot<GroupCount>();
  spawn_blocking([store = std::move(store), sender = std::make_shared<p2p::OneshotSender<GroupCount>>(std::move(sender))] {
    auto groups = core::load_groups(*store);
    sender->send(groups ? GroupCount(groups->size()) : GroupCount(tl::unexpected(groups.error())));
  });
  return std::make_unique<p2p::OneshotReceiver<GroupCount>>(std::move(receiver));
}

// The groups come first: when the store fails the command fails and the network task is not
// asked anything. Then the connected peers and the listen addresses are awaited together.
class NodeInfoAnswer final : public p2p::Future<CommandAnswer> {
 public:
  NodeInfoAnswer(AppState state, NodeInfo info, p2p::BoxFuture<std::optional<GroupCount>> groups)
      : state_(std::move(state)), info_(std::move(info)), groups_(std::move(groups)) {}

  // The pointers hold the progress: a non-null future is still awaited, and one that has finished
  // is reset so that later polls skip it. Once `groups_` is null the first stage is over and is
  // not entered again.
  p2p::Poll<CommandAnswer> poll(p2p::Context& cx) override {
    if (groups_) {
      auto counted = groups_->poll(cx);
      if (counted.is_pending()) return p2p::pending;
      groups_.reset();
      // An empty optional means the counting job ended without sending anything; an error inside
      // it comes from the store.
      if (!*counted) return command_failure("La tarea terminó sin respuesta");
      if (!**counted) return command_failure((**counted).error().message);
      // The three stars unwrap the poll, the optional and the result, in that order; the checks
      // above make each step valid.
      info_.groups_count = ***counted;
      // Control falls through, so both queries are polled in this same call. Returning pending
      // right here would leave neither of them holding this task's context.
      peers_ = state_.connected_peers();
      listeners_ = state_.listen_addresses();
    }
    if (peers_) {
      if (auto peers = peers_->poll(cx); peers.is_ready()) {
        info_.connected_peers = peers->size();
        peers_.reset();
      }
    }
    if (listeners_) {
      if (auto listeners = listeners_->poll(cx); listeners.is_ready()) {
        info_.listeners = listeners.take();
        listeners_.reset();
      }
    }
    // Tested only after both were polled, so neither query waits for the other; the one that
    // finishes first leaves its value in `info_`.
    if (peers_ || listeners_) return p2p::pending;
    spdlog::info("[CMD] get_node_info OK: peers={}, groups={}", info_.connected_peers, info_.groups_count);
    return json_answer(info_);
  }

 private:
  AppState state_;
  NodeInfo info_;
  p2p::BoxFuture<std::optional<GroupCount>> groups_;
  p2p::BoxFuture<std::vector<p2p::PeerId>> peers_;
  p2p::BoxFuture<std::vector<std::string>> listeners_;
};

}  // namespace

CommandFuture get_node_info(CommandEnv env, CommandArgs) {
  spdlog::info("[CMD] get_node_info called");
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  NodeInfo info;
  info.display_name = env.state.account->display_name();
  info.peer_id = open->identity->peer_id.to_base58();
  info.peer_id_short = short_id(info.peer_id);
  info.build_timestamp = build_timestamp();
  // The count is passed to the pool here, before the future is first polled. The store is moved
  // out of `open`, so anything else needed from it has to be read earlier.
  return std::make_unique<NodeInfoAnswer>(env.state, std::move(info), count_groups(std::move(open->store)));
}

}  // namespace corvetail::app
