#pragma once
// The seventeen background tasks the network task starts before it enters its loop, in their
// fixed order, and the shared handles they work with. A task whose subsystem is not part of
// the node yet, or whose inputs are missing (no application state, no account folder, no
// connected-peer table), keeps its slot empty.
//
//   start_task_slots(network_task_slots(io, timers, account, handles));
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/group_tasks/group_membership_tasks.hpp"
#include "app/network_task/task_slots.hpp"
#include "app/periodic_tasks/interface_feeds.hpp"
#include "app/periodic_tasks/node_list_check.hpp"
#include "app/periodic_tasks/public_address.hpp"
#include "app/program/launch_args.hpp"
#include "app/runtime/http_get.hpp"
#include "app/state/state.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

struct NetworkTaskHandles {
  /// With its store cell filled; without it only the tasks that need neither run.
  std::optional<AppState> state;
  /// Events to the interface; without it events are dropped.
  EmitEvent emit;
  std::shared_ptr<AliveNerveUrls> alive_nerves = std::make_shared<AliveNerveUrls>();
  std::shared_ptr<AttestationBatch> attestations = std::make_shared<AttestationBatch>();
  std::shared_ptr<PublicAddress> public_address = std::make_shared<PublicAddress>();
  PeersDirty peers_dirty = std::make_shared<std::atomic<bool>>(false);
  /// The size of the connected-peer table; the peer-count feed waits for it.
  std::function<std::size_t()> peer_count;
  /// The people among a set of peers (an account's devices are one); the member count waits
  /// for it.
  FindPeople find_people;
  /// For the outside HTTP checks (a trusted authority of a private deployment, for example).
  HttpGetOptions http;
};

std::vector<TaskSlot> network_task_slots(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                         const std::filesystem::path& account, const NetworkTaskHandles& handles);

}  // namespace corvetail::app
