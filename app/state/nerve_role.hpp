#pragma once
// The node's own Nerve role as it runs: the switch and the scope ("all" is the one scope the
// role is switched with). Start-up reads both from the settings, the Nerve commands change
// them; the Lethe switch reads them before it leaves the directory groups. Locked only to copy
// or replace.
#include <mutex>
#include <string>
#include <string_view>

namespace corvetail::app {

inline constexpr std::string_view kNerveScopeAll = "all";

struct NerveRole {
  bool enabled = false;
  std::string scope{kNerveScopeAll};
  bool operator==(const NerveRole&) const = default;
};

class NerveRoleCell {
 public:
  NerveRole get() const {
    std::lock_guard lock(mutex_);
    return role_;
  }
  void set(NerveRole role) {
    std::lock_guard lock(mutex_);
    role_ = std::move(role);
  }
  /// The role follows every directory group: on, with the scope "all".
  bool follows_directory() const {
    const auto role = get();
    return role.enabled && role.scope == kNerveScopeAll;
  }

 private:
  mutable std::mutex mutex_;
  NerveRole role_;
};

}  // namespace corvetail::app
