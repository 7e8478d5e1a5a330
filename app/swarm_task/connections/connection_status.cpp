/*
 * Guards one shared record with its mutex: writers change a single named line in place, and
 * readers take a whole copy.
 */
#include "app/swarm_task/connections/connection_status.hpp"

namespace corvetail::app::swarm_task {

void set_connection_status(ConnectionStatus& status, std::string_view name, std::string_view state,
                           std::string_view detail) {
  std::lock_guard lock(status.mutex);
  for (auto& line : status.record.strategies) {
    if (line.name == name) {
      line.status = state;
      line.detail = detail;
      return;
    }
  }
  status.record.strategies.push_back({std::string(name), std::string(state), std::string(detail)});
}

NetworkStatus connection_status_snapshot(ConnectionStatus& status) {
  std::lock_guard lock(status.mutex);
  // The copy is made before the lock is released, so the caller gets a consistent record and needs
  // no lock to read it.
  return status.record;
}

}  // namespace corvetail::app::swarm_task
