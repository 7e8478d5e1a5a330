#pragma once
// The foreground gate: a history run asks nothing while the application is in the background.
#include <cstdint>
#include <optional>
#include <string>

#include "p2p/core/timer.hpp"

namespace corvetail::core {

/// Holds a run while the application is in the background, looking again every `recheck`; it
/// logs the wait and the return once each.
class ForegroundGate {
 public:
  enum class Verdict : std::uint8_t { Go, Wait, Stop };
  ForegroundGate(std::string group_id, p2p::Duration recheck);
  Verdict check(p2p::Instant now, bool foreground, bool holds_token);
  /// While waiting: when to look again.
  std::optional<p2p::Instant> next_check() const;

 private:
  std::string group_id_;
  p2p::Duration recheck_;
  std::optional<p2p::Instant> waiting_until_;
};

}  // namespace corvetail::core
