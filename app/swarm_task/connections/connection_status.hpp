#pragma once
// The node's running account of its connectivity: the counters and flags of the network status
// and the named status lines that the settings show as "strategies". One record behind one
// lock, shared by the network task and the reachability tasks; every writer holds the lock only
// for its own change.
//
//   set_connection_status(*status, "AutoNAT", "pending", "Detectando NAT...");
#include <memory>
#include <mutex>
#include <string_view>

#include "app/records/network_records.hpp"

namespace corvetail::app::swarm_task {

/// What the status lines show before the first listen address says which IP stacks the node has.
inline constexpr const char* kIpStackUnknown = "Detectando...";
/// The reachability text before any probe answered.
inline constexpr const char* kNatUnknown = "Desconocido";

struct ConnectionStatus {
  std::mutex mutex;
  NetworkStatus record = [] {
    NetworkStatus initial;
    initial.ip_stack = kIpStackUnknown;
    initial.nat_status = kNatUnknown;
    return initial;
  }();
};

using ConnectionStatusPtr = std::shared_ptr<ConnectionStatus>;

/// Replaces the status and detail of the line called `name` (compared byte for byte), or adds
/// the line at the end when there is none. Lines keep the place where their name first appeared.
void set_connection_status(ConnectionStatus& status, std::string_view name, std::string_view state,
                           std::string_view detail);

/// A copy of the record, for answers to the interface.
NetworkStatus connection_status_snapshot(ConnectionStatus& status);

}  // namespace corvetail::app::swarm_task
