#pragma once
// The account state's two halves joined over one service: the loop's sync, flush and start
// steps run on the service's own replica with the projection, the apply, the leave-marker fold,
// the switch check and the profile name of the local side. The switch check is also the
// replica's load check, so no load (a command's write included) reads another account's state.
//
//   install_account_switch_check(*service);                       // once, at start-up
//   spawn(run_account_state_loop(account_loop_hooks(service), stop));
#include <memory>

#include "app/pchat/runtime/account_loop.hpp"

namespace corvetail::app::pchat {

/// Runs the account-switch check before every load of the service's replica.
void install_account_switch_check(PchatService& service);

/// The account-state loop's hooks over the service's replica and the local side's steps.
AccountLoopHooks account_loop_hooks(std::shared_ptr<PchatService> service);

}  // namespace corvetail::app::pchat
