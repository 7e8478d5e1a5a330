#pragma once
// The node's shared connection status, as the settings show it. Behind one lock; held only to
// read or change a field.
#include <mutex>
#include <string>

namespace corvetail::app {

/// The reachability text before any probe answered.
inline constexpr const char* kNatUnknown = "Desconocido";

struct StatusRecord {
  std::mutex mutex;
  /// What the reachability probes concluded, in the interface's words.
  std::string nat_state = kNatUnknown;
};

}  // namespace corvetail::app
