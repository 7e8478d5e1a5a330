#pragma once
// The node's running account of its connectivity: the counters and flags of the network status
// and the named status lines that the settings show as "strategies". One record behind one
// lock, shared by the network task and the reachability tasks; every writer holds the lock only
// for its own change.
//
//   set_connection_status(*status, "AutoNAT", "pending", "Detectando NAT...");
#include <memory>
#include <mutex>
#include <string>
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

/// The most lines of single peers or addresses (see `endpoint_line`) the list keeps. Anyone can
/// mint peer ids (over QUIC no network key stands in the way), so without a cap every stranger
/// that connected once would leave a line for good; past the cap the oldest such line goes. The
/// lines of the node's features are never dropped.
inline constexpr std::size_t kMaxEndpointLines = 128;

/// "{kind} → {who}": the line of one peer or address reached in that way ("DIRECT", "RELAY").
std::string endpoint_line(std::string_view kind, std::string_view who);

/// Replaces the status and detail of the line called `name` (compared byte for byte), or adds
/// the line at the end when there is none. Lines keep the place where their name first appeared.
/// Adding a line of one peer or address may drop the oldest such line (kMaxEndpointLines).
void set_connection_status(ConnectionStatus& status, std::string_view name, std::string_view state,
                           std::string_view detail);

/// Drops the lines of `who` of every kind: its last connection closed.
void drop_endpoint_lines(ConnectionStatus& status, std::string_view who);

/// A copy of the record, for answers to the interface.
NetworkStatus connection_status_snapshot(ConnectionStatus& status);

}  // namespace corvetail::app::swarm_task
