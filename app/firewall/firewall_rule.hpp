#pragma once
// Once per start: the inbound rule for the program is checked; when it is missing the user is
// asked in the interface ("firewall-consent-requested"), and only after a yes is the system
// asked to create it. An elevation that leaves the rule missing is remembered
// ("firewall:uac_declined_at") and the user is not asked again at start for 7 days. Every
// step shows in the "Firewall" status line, followed by "network-status".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/firewall/firewall_platform.hpp"
#include "app/program/launch_args.hpp"
#include "app/state/firewall_consent_slot.hpp"
#include "app/state/network/connection_status.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::firewall {

inline constexpr const char* kUacDeclinedKey = "firewall:uac_declined_at";
inline constexpr std::int64_t kQuietSeconds = 604'800;

struct FirewallParts {
  EmitEvent emit;
  swarm_task::ConnectionStatusPtr network_status;
  core::SqliteStorePtr store;
  std::shared_ptr<FirewallConsentSlot> consent;
  std::shared_ptr<FirewallPlatform> platform;
  /// Runs a blocking call off the task; the blocking-work pool unless a test says otherwise.
  std::function<p2p::BoxFuture<bool>(std::function<bool()>)> run_blocking;
  std::function<std::int64_t()> unix_now;
};

/// A signed decimal (one "+" or "-" allowed before the digits); none otherwise.
std::optional<std::int64_t> parse_declined_at(std::string_view text);

p2p::Task<void> ensure_firewall_rule(FirewallParts parts);

}  // namespace corvetail::app::firewall
