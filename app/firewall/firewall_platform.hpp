#pragma once
// Whether the system lets inbound connections reach the program, and how to ask it to. On
// Windows that is an inbound allow rule of the firewall for the executable, created by an
// elevated PowerShell after the user agreed; Linux has no per-program inbound rule, so its
// platform says the rule is present and runs nothing. Both calls may block: callers run them
// on the blocking-work pool.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvetail::app::firewall {

inline constexpr const char* kFirewallRuleName = "Corvetail P2P";

class FirewallPlatform {
 public:
  virtual ~FirewallPlatform() = default;
  /// The running program's path; none when it cannot be found.
  virtual std::optional<std::filesystem::path> executable_path() = 0;
  /// An enabled inbound allow rule exists for the program.
  virtual bool rule_present(const std::filesystem::path& program) = 0;
  /// Asks the system (with its elevation prompt) to create the rule; the outcome is seen by a
  /// new `rule_present`.
  virtual void create_rule_elevated(const std::filesystem::path& program) = 0;
};

/// The platform of the system the program runs on.
std::shared_ptr<FirewallPlatform> system_firewall_platform();

}  // namespace corvetail::app::firewall
