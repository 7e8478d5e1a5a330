/*
 * Binds the account loop's hooks, and the replica's load check, to functions that work on one
 * service. The small coroutines here adapt results to what the loop expects, and `switch_check_of`
 * serves both the loop's start and the replica's loads, so the two apply the same rule.
 */
#include "app/pchat/runtime/account_loop_wiring.hpp"

#include "app/pchat/account/account_switch.hpp"
#include "app/pchat/account/apply/account_apply.hpp"
#include "app/pchat/account/projection/account_projection.hpp"
#include "app/pchat/account/records/group_records.hpp"
#include "app/pchat/account/records/profile_name_sync.hpp"

namespace corvetail::app::pchat {
namespace {

Result<bool> switch_check_of(PchatEnv& env) {
  return check_account_switch(*env.host_store(), env.host_own_peer_id(), env.host_now());
}

// The sync gets only the number of records that could not be applied.
p2p::Task<std::uint64_t> apply_merged_records(std::shared_ptr<PchatService> service) {
  auto applying = apply_account_records(std::move(service));
  const auto applied = co_await std::move(applying);
  co_return applied.not_applied;
}

p2p::Task<bool> reconcile_name_of(std::shared_ptr<PchatService> service) { co_return sync_profile_name(*service); }

}  // namespace

// The check captures a plain pointer: a shared one, stored in the service's own replica, would
// make the service keep itself alive.
void install_account_switch_check(PchatService& service) {
  // The slot lives in the service, which owns the environment: the pointer outlives the check.
  service.account_replica().set_load_check([env = &service.env()] { return switch_check_of(*env); });
}

// Each hook captures the shared pointer, so the service lives as long as the hooks. The coroutines
// take it by value, which keeps it alive while they are suspended.
AccountLoopHooks account_loop_hooks(std::shared_ptr<PchatService> service) {
  AccountLoopHooks hooks;
  hooks.parts.sync = {service, &service->account_replica(), [service] { return apply_merged_records(service); }};
  hooks.parts.project = [service](const std::vector<std::string>& keys, const std::set<std::string>& pending) {
    auto projected = project_changed_keys(*service, keys, AcctKeySet(pending.begin(), pending.end()));
    return ProjectedBatch{std::move(projected.requeue), projected.written};
  };
  hooks.parts.move_old_group_leaves = [service] { return fold_left_markers(*service); };
  hooks.parts.check_account_switch = [service] { return switch_check_of(service->env()); };
  hooks.reconcile_profile_name = [service] { return reconcile_name_of(service); };
  hooks.other_device_active = [service] { return other_device_active(*service, service->account_replica()); };
  return hooks;
}

}  // namespace corvetail::app::pchat
