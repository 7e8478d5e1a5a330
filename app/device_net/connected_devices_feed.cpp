/*
 * Turns the sibling table's version counter into an interface event: a loop waits for the version
 * to move, lets changes settle, takes one snapshot and sends its link kinds as JSON.
 */
#include "app/device_net/connected_devices_feed.hpp"

#include <algorithm>
#include <optional>

#include "app/records/json_writer.hpp"

namespace corvetail::app::device_net {

std::vector<std::string> device_link_texts(const core::DeviceSnapshot& snapshot) {
  // Sorting works on a copy, and must be stable to keep the peer id order within each link kind.
  auto devices = snapshot.devices;  // ordered by peer id
  // Local network first: the links' order is the reverse of their enumeration.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto& a, const auto& b) { return a.second.link > b.second.link; });
  std::vector<std::string> texts;
  for (const auto& device : devices) texts.emplace_back(core::link_kind_name(device.second.link));
  return texts;
}

p2p::BoxFuture<void> wait_device_change(std::shared_ptr<core::SiblingLinkTable> table, std::uint32_t seen) {
  return p2p::make_future<void>([table = std::move(table), seen](p2p::Context& cx) { return table->poll_changed(cx, seen); });
}

p2p::Task<void> emit_connected_devices(std::shared_ptr<core::SiblingLinkTable> table,
                                       std::shared_ptr<p2p::TimerSource> timers, EmitEvent emit) {
  std::optional<std::uint32_t> emitted;
  auto seen = table->version();
  while (true) {
    auto changing = wait_device_change(table, seen);
    co_await std::move(changing);
    auto settling = timers->sleep(std::chrono::milliseconds(250));
    co_await std::move(settling);
    const auto snapshot = table->snapshot();
    // Taken from the snapshot rather than from a new version() call: changes during the pause are
    // already in the snapshot, and one that lands after it still differs from `seen`, so the next
    // wait does not miss it.
    seen = snapshot.version;
    if (emitted == snapshot.version) continue;
    emitted = snapshot.version;
    if (emit) emit("connected-devices", to_json(device_link_texts(snapshot)));
  }
}

}  // namespace corvetail::app::device_net
