#pragma once
// The background tasks of a running node, each in its place in the start order. A slot whose
// subsystem is not part of the node yet is empty: starting it only says so in one debug line,
// and the subsystem's own code fills it in that same place when it arrives.
//
//   for (auto name : start_task_slots(setup_task_slots())) ...   // the names, in start order
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/program/launch_args.hpp"
#include "app/state/media/media_wishes.hpp"
#include "app/state/state.hpp"
#include "p2p/core/channel.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

struct TaskSlot {
  std::string_view name;
  /// Spawns the task, detached; empty while its subsystem is missing.
  std::function<void()> start;
};

/// Starts every slot in order and gives the names of those it went through.
std::vector<std::string_view> start_task_slots(std::span<const TaskSlot> slots);

/// What the start-up tasks work with; without a runtime or a state their slots stay empty.
struct SetupTaskHandles {
  asio::io_context* io = nullptr;
  std::optional<AppState> state;
  /// Events to the interface; without it events are dropped.
  EmitEvent emit;
  /// Starts the media server's debug-fetch dispatcher; empty without a media server.
  std::function<void()> debug_fetch_dispatcher;
  /// The peers the gossip handling will put on the rendezvous queue; taken by the rendezvous
  /// loop when its slot starts. Without it the loop does not run.
  std::shared_ptr<p2p::Receiver<p2p::PeerId>> rendezvous_targets = nullptr;
  /// Starts the loop that takes the media server's requests for derived pieces to the
  /// layer-1 fetch; empty without a media server.
  std::function<void()> derived_fetch_dispatcher;
  /// The received messages' media wishes, which the background lane takes; none: it takes none.
  std::shared_ptr<swarm_task::MediaWishes> media_wishes;
  /// Starts the task that starts the private chat's loops eight seconds later; empty without
  /// a private chat.
  std::function<void()> delayed_pchat_start;
  /// Starts the private chat's start-up work (its chats resumed); empty without a private chat.
  std::function<void()> pchat_startup_task;
};

/// The tasks started once start-up is done, before the network task. Setting
/// CORVETAIL_DISABLE_BACKUP to any text leaves the backup loop out, with a warning.
std::vector<TaskSlot> setup_task_slots(const SetupTaskHandles& handles);

}  // namespace corvetail::app
