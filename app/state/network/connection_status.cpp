#include "app/state/network/connection_status.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {
namespace {

constexpr std::string_view kEndpointArrow = " → ";

bool is_endpoint_line(std::string_view name) { return name.find(kEndpointArrow) != std::string_view::npos; }

// Keeps at most kMaxEndpointLines lines of single peers or addresses, dropping the oldest.
void cap_endpoint_lines(std::vector<ReachabilityStrategy>& lines) {
  const auto count =
      std::count_if(lines.begin(), lines.end(), [](const auto& line) { return is_endpoint_line(line.name); });
  if (static_cast<std::size_t>(count) <= kMaxEndpointLines) return;
  const auto oldest =
      std::find_if(lines.begin(), lines.end(), [](const auto& line) { return is_endpoint_line(line.name); });
  lines.erase(oldest);
}

}  // namespace

std::string endpoint_line(std::string_view kind, std::string_view who) {
  std::string name(kind);
  name += kEndpointArrow;
  name += who;
  return name;
}

void set_connection_status(ConnectionStatus& status, std::string_view name, std::string_view state,
                           std::string_view detail) {
  std::lock_guard lock(status.mutex);
  auto& lines = status.record.strategies;
  for (auto& line : lines) {
    if (line.name == name) {
      line.status = state;
      line.detail = detail;
      return;
    }
  }
  lines.push_back({std::string(name), std::string(state), std::string(detail)});
  if (is_endpoint_line(name)) cap_endpoint_lines(lines);
}

void drop_endpoint_lines(ConnectionStatus& status, std::string_view who) {
  const auto suffix = endpoint_line("", who);
  std::lock_guard lock(status.mutex);
  std::erase_if(status.record.strategies, [&](const auto& line) { return line.name.ends_with(suffix); });
}

NetworkStatus connection_status_snapshot(ConnectionStatus& status) {
  std::lock_guard lock(status.mutex);
  return status.record;
}

}  // namespace corvetail::app::swarm_task
