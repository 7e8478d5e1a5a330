// The user's other devices connected now, relay links first, then direct, then the local
// network; the peer ids themselves stay on this side.
#include <algorithm>

#include "app/commands/identity/identity_commands.hpp"
#include "app/records/system_records.hpp"

namespace corvetail::app {

ConnectedDevices connected_devices(const core::DeviceSnapshot& snapshot) {
  auto devices = snapshot.devices;
  // The snapshot comes ordered by peer id, so a stable sort by link keeps that order within a link.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto& a, const auto& b) { return a.second.link < b.second.link; });
  ConnectedDevices answer;
  answer.rev = snapshot.version;
  for (const auto& device : devices) answer.devices.emplace_back(core::link_kind_name(device.second.link));
  return answer;
}

CommandFuture get_connected_devices(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(connected_devices(env.state.device_peers->snapshot())));
}

}  // namespace corvetail::app
